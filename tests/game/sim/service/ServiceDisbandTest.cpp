// The disband component: the flag asked for once and withdrawn, the messages it sends, the share
// that comes back, its own usability and the other services it stops, and the flag after a load.
#include "tests/game/sim/work/DisbandTestSupport.h"

namespace
{
class ServiceDisbandTest : public DisbandTestBase
{
protected:
    void SetUp() override
    {
        DisbandTestBase::SetUp();
        m_Counter.SetOwner(m_Huts);
    }
    void TearDown() override
    {
        m_Counter.SetOwner(nullptr);
        DisbandTestBase::TearDown();
    }
    CMessageCounter m_Counter;
};

TEST_F(ServiceDisbandTest, ARequestSetsTheFlagOnceAndAWithdrawalClearsIt)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t other = Hut(14, 10);
    CComponentDisband& disband = m_Huts->disband;
    EXPECT_FALSE(disband.IsDisbandRequested(hut));
    EXPECT_FALSE(disband.IsUsable(hut)) << "nothing to take apart before the request";

    disband.RequestDisband(hut);
    disband.RequestDisband(hut);
    EXPECT_TRUE(disband.IsDisbandRequested(hut));
    EXPECT_FALSE(disband.IsDisbandRequested(other));
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisband), 1) << "asked once";
    EXPECT_TRUE(disband.IsUsable(hut)) << "whatever state the constitution is in";
    EXPECT_EQ(m_Huts->constitution.GetState(hut), kConstitutionRemoving);
    // The other services of a hut being taken down serve no more.
    EXPECT_FALSE(m_Huts->load.IsUsable(hut));

    disband.CancelDisband(hut);
    disband.CancelDisband(hut);
    EXPECT_FALSE(disband.IsDisbandRequested(hut));
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisbandWithdrawn), 1);
    // A withdrawal sent by others clears it as well; a new instance starts clear.
    disband.RequestDisband(other);
    CEntity::Send(*m_Huts, other, kInstanceMessageDisbandWithdrawn, kNoInstanceHandle, 0);
    EXPECT_FALSE(disband.IsDisbandRequested(other));
    disband.RequestDisband(other);
    m_Huts->DestroyInstance(other, nullptr, nullptr);
    EXPECT_FALSE(disband.IsDisbandRequested(other));
    EXPECT_EQ(Hut(14, 10), other);
    EXPECT_FALSE(disband.IsDisbandRequested(other));

    // The whole entity hears the request without any flag; ids outside the rows do nothing.
    disband.RequestDisband(kNoInstanceId);
    EXPECT_FALSE(disband.IsDisbandRequested(hut));
    const int before = m_Counter.Count(kInstanceMessageDisband);
    disband.RequestDisband(7);
    disband.RequestDisband(60000);
    EXPECT_EQ(m_Counter.Count(kInstanceMessageDisband), before);
    EXPECT_FALSE(disband.IsDisbandRequested(60000));
}

TEST_F(ServiceDisbandTest, TheShareIsAQuarterUnlessTheNodeSaysOtherwise)
{
    CComponentDisband loose;
    EXPECT_FLOAT_EQ(loose.GetDisbandShare(), kDefaultDisbandShare);
    EXPECT_FLOAT_EQ(m_Huts->disband.GetDisbandShare(), 0.25f);
    m_Huts->disband.ScaleProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(m_Huts->disband.GetDisbandShare(), 0.5f);
    m_Huts->disband.ScaleProperty().Set(-1.0f);
    EXPECT_FLOAT_EQ(m_Huts->disband.GetDisbandShare(), 0.0f) << "nothing comes back";
}

TEST_F(ServiceDisbandTest, AfterALoadTheFlagComesBackFromTheRemovingConstitution)
{
    const uint16_t hut = Hut(10, 10);
    const uint16_t other = Hut(14, 10);
    m_Huts->disband.RequestDisband(hut);
    const std::vector<uint8_t> record = Save(*m_Huts);
    ASSERT_TRUE(Load(*m_Huts, record));
    ASSERT_TRUE(m_Huts->IsInstanceLive(hut));
    EXPECT_TRUE(m_Huts->disband.IsDisbandRequested(hut));
    EXPECT_FALSE(m_Huts->disband.IsDisbandRequested(other));
    EXPECT_EQ(m_Huts->disband.GetFlags().size(), m_Huts->GetCountLimit());
}
} // namespace
