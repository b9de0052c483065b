// The game-information post: the picture scaled to 384 pixels wide and turned upright, and the
// posts of the real player faction reaching a loopback HTTPS service as 13 URL-encoded fields in
// their order; nothing leaves without the option or a host.
#include "game/sim/faction/InfoPost.h"

#include "engine/core/StringUtil.h"
#include "engine/files/Stream.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/ImageFile.h"
#include "game/sim/faction/Faction.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"
#include "tests/support/LocalTlsServer.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
/// A bottom-up RGBA frame whose upper half (as the player sees it) is red and lower half blue.
std::vector<uint8_t> TwoColourFrame(uint32_t width, uint32_t height)
{
    // Filling with 255 first leaves every alpha byte opaque, since the loop below writes only the
    // three colour channels.
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 255);
    for (uint32_t row = 0; row < height; ++row) // row 0 is the bottom
        for (uint32_t x = 0; x < width; ++x)
        {
            // The product is taken in size_t. In a frame 1920 wide, row 1 and x 2 give (1920 + 2)
            // * 4 = byte 7688.
            uint8_t* p = &pixels[(size_t(row) * width + x) * 4];
            // With an odd height the middle row is red: a height of 1001 gives 500 blue rows and
            // 501 red ones.
            const bool upper = row >= height / 2;
            // 230 and 20 each lie 80 away from the limits of 150 and 100 the tests check, which
            // leaves room for what scaling and JPEG compression change.
            p[0] = upper ? 230 : 20;
            p[1] = 20;
            p[2] = upper ? 20 : 230;
        }
    return pixels;
}

// A decoded picture. The default one, with size 0 and no pixels, stands for a failed decode, so a
// caller has to check the size or the buffer before it asks for a pixel.
struct CDecodedPicture
{
    uint32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> rgba;
    // Steps by the channel count, so three and four channels both work, but it checks no bounds.
    // In a 384 wide RGB picture At(10, 215) starts at (215 * 384 + 10) * 3 = 247710.
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * channels]; }
};

/// The Base64 JPEG as pixels (RGB or RGBA); empty when it is no readable picture.
CDecodedPicture DecodePicture(const std::u16string& base64)
{
    std::vector<uint8_t> jpeg;
    Base64Decode(jpeg, base64.c_str());
    CMemoryReader reader(jpeg.data(), jpeg.size());
    CDecodedPicture picture;
    uint32_t format = 0, mips = 0;
    // The header comes first because its byte count sizes the buffer that ReadImageData fills
    // below.
    const uint64_t bytes = ReadImageInfo(reader, picture.width, picture.height, format, mips);
    picture.rgba.resize(bytes);
    const uint64_t pixels = uint64_t(picture.width) * picture.height;
    // A JPEG holds no alpha: three channels come back.
    picture.channels = pixels != 0 ? static_cast<uint32_t>(bytes / pixels) : 0;
    // A failure drops the width and height already read as well, so the size checks in the tests
    // fail instead of passing on a picture without pixels.
    if (pixels == 0 || picture.channels < 3 || !ReadImageData(reader, picture.rgba.data()))
        return {};
    return picture;
}

// Widens character by character without decoding UTF-8, which is enough for Base64 because it is
// plain ASCII.
std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

/// The fields of a form body, names and values URL-decoded; a body with a raw "+" or a stray
/// "%" is taken apart as it stands.
std::vector<std::pair<std::string, std::string>> SplitForm(const std::string& body)
{
    const auto decode = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '%' && i + 2 < text.size())
            {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            else
                out += text[i];
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    size_t start = 0;
    // The "<=" keeps an empty last field: "a=1&" gives two fields, and an empty body gives one
    // with an empty name and value.
    while (start <= body.size())
    {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        // The pair is cut at its first "=" and only then decoded, so an encoded "&" or "=" inside
        // a value can't split it. Without "=" the whole text is the name.
        fields.emplace_back(decode(pair.substr(0, equals)), equals == std::string::npos ? "" : decode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}

std::string Body(const std::string& request)
{
    const size_t at = request.find("\r\n\r\n");
    // Skips the four characters of the blank line that ends the headers. Without that line the
    // result is empty, which SplitForm turns into one field, so the count of 13 fails cleanly.
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

// The order matters: the tests read the fields by index, such as 11 for the screenshot.
const char* const kFieldNames[13] = {"authtoken", "id",      "username", "year",   "mode",       "lat",    "lon",
                                     "name",      "culture", "played",   "people", "screenshot", "version"};

TEST(InfoPicture, ScaledTo384WideAndUpright)
{
    // The height follows the width's scale: 1080 * 384 / 1920 = 216 and 300 * 384 / 400 = 288,
    // while 1001 * 384 / 1000 = 384.384 loses its fraction.
    const struct
    {
        uint32_t width, height, scaledHeight;
    } sizes[] = {{1920, 1080, 216}, {1000, 1001, 384}, {400, 300, 288}};
    for (const auto& size : sizes)
    {
        const CDecodedPicture picture =
            DecodePicture(EncodeInfoPicture(TwoColourFrame(size.width, size.height), size.width, size.height));
        EXPECT_EQ(picture.width, 384u) << size.width;
        EXPECT_EQ(picture.height, size.scaledHeight) << size.width;
        // The EXPECT checks above don't stop the test, so an undecoded picture must be passed over
        // before At indexes its empty buffer.
        if (picture.rgba.empty())
            continue;
        // The top row is the upper half's red, the bottom row the lower half's blue.
        EXPECT_GT(picture.At(10, 0)[0], 150) << size.width;
        EXPECT_LT(picture.At(10, 0)[2], 100) << size.width;
        EXPECT_GT(picture.At(10, picture.height - 1)[2], 150) << size.width;
        EXPECT_LT(picture.At(10, picture.height - 1)[0], 100) << size.width;
    }
    // No picture, one too flat to keep a row, and a buffer shorter than its size: "0".
    EXPECT_EQ(EncodeInfoPicture({}, 0, 0), u"0");
    // One row scaled by 384 / 1000 is 0.384 of a row. In the next case 4000 bytes are handed over
    // for a picture that needs 4400.
    EXPECT_EQ(EncodeInfoPicture(TwoColourFrame(1000, 1), 1000, 1), u"0");
    EXPECT_EQ(EncodeInfoPicture(TwoColourFrame(100, 10), 100, 11), u"0");
}

// The slot source set in SetUp is a lambda without captures and can't reach the fixture's members,
// so the game's handle is kept in this static. TearDown empties it so that it doesn't outlast the
// test's tree.
CHandle& GameNode()
{
    static CHandle node;
    return node;
}

// Runs the real faction node against a loopback server. SetUp replaces the code and screen capture
// services with fixed answers, Allow sets option and destination for a test, and Faction makes the
// people on first use.
class InfoPostTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreatePlayerFactionNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Policy", u"", &CreateNewNode<CEntityPolicy>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global/Entity"), m_Root);
        m_Global.As<CNode>()->SetState(kStateEnabled);
        GameNode() = m_Game;
        SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? GameNode() : CHandle(); });
        m_Option = CreateNodeAtPath(CName(u"Bool"), CName(u"Tarvion/User/Configuration/Input/SendInfoMap"), m_Root);
        m_Host = CreateNodeAtPath(CName(u"String"), CName(u"Tarvion/User/Configuration/Input/SendInfoHost"), m_Root);
        m_Path = CreateNodeAtPath(CName(u"String"), CName(u"Tarvion/User/Configuration/Input/SendInfoPath"), m_Root);
        // Kept before the services are replaced, so that TearDown can put the earlier ones back
        // for other tests.
        m_Saved = GetInfoPostServices();
        CInfoPostServices services;
        services.authCode = [] { return std::u16string(u"4021"); };
        services.capture = [](std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) {
            width = 1920;
            height = 1080;
            pixels = TwoColourFrame(width, height);
            return true;
        };
        SetInfoPostServices(services);
    }
    void TearDown() override
    {
        // Posts are ended first, before the services and the authority file are put back and the
        // nodes are released.
        ShutdownInfoPosts();
        SetHttpPostAuthorityFile(u"");
        SetInfoPostServices(m_Saved);
        m_Faction.Release();
        m_Option.Release();
        m_Host.Release();
        m_Path.Release();
        SetGameStateSlotSource(nullptr);
        GameNode() = CHandle();
        m_Global.Release();
        CreatureTest::TearDown();
    }

    /// The option and the destination: the loopback server of this test.
    void Allow(bool allowed, const std::u16string& host, const CLocalTlsServer& server)
    {
        m_Option.As<CBool>()->ValueProperty().SetBool(allowed);
        m_Host.As<CString>()->ValueProperty().Set(host);
        m_Path.As<CString>()->ValueProperty().Set(u"/info");
        // Starts from the services in place and changes only the port, so the code and capture set
        // in SetUp stay.
        CInfoPostServices services = GetInfoPostServices();
        services.port = server.Port();
        SetInfoPostServices(services);
        SetHttpPostAuthorityFile(server.AuthorityFile());
    }
    CEntityFaction* Faction()
    {
        // Repeated calls return the same node, so the Create event is sent once and the instance 0
        // it makes is not made again.
        if (!m_Faction.IsAlive())
        {
            m_Faction = CreateNodeAtPath(CName(u"Entity:Faction"), CName(u"Tarvion/Entity/Faction"), m_Root);
            auto* faction = m_Faction.As<CEntityFaction>();
            faction->SetState(kStateEnabled);
            faction->CountLimitProperty().Set(1);
            faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        }
        return m_Faction.As<CEntityFaction>();
    }

    CHandle m_Global, m_Faction, m_Option, m_Host, m_Path;
    CInfoPostServices m_Saved;
};

TEST_F(InfoPostTest, TheDailyPostSendsThirteenEncodedFieldsAndAnUprightPicture)
{
    CLocalTlsServer server;
    ASSERT_NE(server.Port(), 0);
    Allow(true, u"127.0.0.1", server);
    // The fraction is cut towards zero: -8000.7 is sent as "-8000", where rounding down would give
    // -8001.
    Game()->YearHistoryProperty().Set(-8000.7f);
    Game()->DifficultyProperty().Set(3);
    ASSERT_TRUE(Faction()->IsInstanceLive(0));

    ASSERT_TRUE(PostGameInfo(Faction()));
    // The answer is read only after the wait, because the post may still be on its way when
    // PostGameInfo returns.
    WaitForInfoPosts();
    const std::string& request = server.Received();
    EXPECT_EQ(request.rfind("POST /info HTTP/1.1\r\n", 0), 0u) << request.substr(0, 200);
    const std::string body = Body(request);
    // Base64's "+", "/" and "=" travel encoded: a raw one would change the value or the fields.
    EXPECT_EQ(body.find_first_of("+/"), std::string::npos);
    const auto fields = SplitForm(body);
    ASSERT_EQ(fields.size(), 13u) << body.substr(0, 300);
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(fields[i].first, kFieldNames[i]);
    EXPECT_EQ(fields[0].second, "4021");
    EXPECT_EQ(fields[1].second, "12345");
    EXPECT_EQ(fields[2].second, "Unknown") << "no platform client in the test";
    EXPECT_EQ(fields[3].second, "-8000");
    EXPECT_EQ(fields[4].second, "Sandbox");
    EXPECT_EQ(fields[5].second, "0.000000") << "no region map: the tribe stands at the world's corner";
    EXPECT_EQ(fields[6].second, "0.000000");
    EXPECT_EQ(fields[10].second, std::to_string(CountFactionPeople()));
    EXPECT_EQ(fields[12].second, "1.0.3.19");
    const CDecodedPicture picture = DecodePicture(Widen(fields[11].second));
    // Size is asserted, not just expected, because At(192, 215) below is only valid with 216 rows.
    ASSERT_EQ(picture.width, 384u) << fields[11].second.substr(0, 100);
    ASSERT_EQ(picture.height, 216u);
    EXPECT_GT(picture.At(192, 0)[0], 150) << "upright: the upper half on top";
    EXPECT_GT(picture.At(192, 215)[2], 150);
}

TEST_F(InfoPostTest, TheClosingPostSendsOnlyTheCodeAndTheSeed)
{
    CLocalTlsServer server;
    ASSERT_NE(server.Port(), 0);
    Allow(true, u"127.0.0.1", server);
    // The people must exist before the Clear event, so this first call creates it.
    Faction();
    // Clearing the game makes the closing post; the game goes on at once.
    Faction()->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    WaitForInfoPosts();
    const auto fields = SplitForm(Body(server.Received()));
    ASSERT_EQ(fields.size(), 13u);
    EXPECT_EQ(fields[0].second, "4021");
    EXPECT_EQ(fields[1].second, "12345");
    for (size_t i = 2; i < 13; ++i)
        EXPECT_EQ(fields[i].second, "0") << kFieldNames[i];
}

TEST_F(InfoPostTest, NothingLeavesWithoutTheOptionOrAHost)
{
    CLocalTlsServer server;
    ASSERT_NE(server.Port(), 0);
    // Each case lacks one condition: first the option is off with a host set, then it is on with
    // an empty host.
    for (const auto& [allowed, host] : {std::pair{false, u"127.0.0.1"}, std::pair{true, u""}})
    {
        Allow(allowed, host, server);
        EXPECT_FALSE(IsInfoPostWanted());
        EXPECT_FALSE(PostGameInfo(Faction()));
        EXPECT_FALSE(PostGameInfo(nullptr));
    }
    // Waiting first gives a post sent by mistake the time to arrive, so the empty result means
    // something.
    WaitForInfoPosts();
    EXPECT_EQ(server.Received(), "");
}
} // namespace
