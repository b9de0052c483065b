// Wide printf and scanf (against the C library's narrow ones where the forms agree), UTF-8 and
// Base64 conversion, the descrambler and the small text functions.
#include "engine/core/StringUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// Each char becomes one unit by plain conversion, so the input must be ASCII: where char is
// signed, a byte such as 0xE9 would turn into 0xFFE9. The callers pass formats, generated input
// and printf output that keep to this.
std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Used for failure messages alone. A unit of 0x80 or above shows as '?', so two different texts
// can look the same in a message.
std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text)
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

// Gives the expectations a returned string to compare. Output is limited to 4096 units, well above
// what these cases print, so a cut here would show as a mismatch.
std::u16string Format(const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::u16string out;
    FormatWideV(out, 4096, format, arguments);
    va_end(arguments);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Formatting

TEST(FormatStringTest, WideFormsTakeTheirArgumentTypes)
{
    // In a wide format "%s" takes wide text and "%S" narrow. In a narrow format "%S" is the wide
    // one, as the FormatNarrow test below shows.
    EXPECT_EQ(Format(u"%ls|%s|%hs|%S", u"wide", u"plain", "narrow", "capital"), u"wide|plain|narrow|capital");
    EXPECT_EQ(Format(u"%c%c%lc%hc", u'A', 0x4E2D, u'\u00e9', 'z'), u"A\u4e2d\u00e9z");
    EXPECT_EQ(Format(u"%hs", "caf\xe9"), u"caf\u00e9"); // narrow text reads as Latin-1
    // Width pads and precision cuts: "ab" in a field of 5 gets three spaces, in front or behind,
    // and ".2" keeps two units of "abcdef".
    EXPECT_EQ(Format(u"[%5ls|%-5ls|%.2ls]", u"ab", u"ab", u"abcdef"), u"[   ab|ab   |ab]");
    EXPECT_EQ(Format(u"%ls|%hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
              u"(null)|(null)");
}

TEST(FormatStringTest, PrecisionReadsNoFurtherThanItAllows)
{
    // The array has no NUL, so a formatter that looked for the end of the text before applying the
    // precision would read past it.
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    EXPECT_EQ(Format(u"%.3ls", unterminated), u"abc");
}

TEST(FormatStringTest, IntegersPointersAndPercent)
{
    EXPECT_EQ(Format(u"%d %i %u %x %X %o", -42, 7, 4000000000u, 255, 255, 8), u"-42 7 4000000000 ff FF 10");
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
    // a signed long long literal.
    EXPECT_EQ(Format(u"%lld %llu", -9223372036854775807LL - 1, 18446744073709551615ULL),
              u"-9223372036854775808 18446744073709551615");
    EXPECT_EQ(Format(u"%I64d %I64u %I32d", -5000000000LL, 5000000000ULL, -7), u"-5000000000 5000000000 -7");
    // A null pointer prints as "0x0". glibc's printf gives "(nil)" here, so the expected text is
    // spelled out instead of taken from the library.
    EXPECT_EQ(Format(u"%p %p", reinterpret_cast<void*>(0x1f), nullptr), u"0x1f 0x0");
    EXPECT_EQ(Format(u"100%% %06u %+d %-4d|", 42u, 3, 5), u"100% 000042 +3 5   |");
    // Each "*" takes an int from the arguments ahead of the value: 4 and 1 give "   1", 3 and 2
    // give "2  " with the minus flag, and 2 and 1.0 give "1.00".
    EXPECT_EQ(Format(u"%*d|%-*d|%.*f", 4, 1, 3, 2, 2, 1.0), u"   1|2  |1.00");
}

TEST(FormatStringTest, NumbersUseThePointWhateverTheLocale)
{
    // "%g" is the text form of every float value in node files; it must read back everywhere.
    EXPECT_EQ(Format(u"%g %g %g %g %g", 0.5, 1e-5, 123456.0, 1234567.0, 100.0), u"0.5 1e-05 123456 1.23457e+06 100");
    EXPECT_EQ(Format(u"%f %.2e %G %a", 1.5, 12345.678, 1e-10, 1.0), u"1.500000 1.23e+04 1E-10 0x1p+0");
    // The case of the conversion letter carries over to the special values, so "%E" gives "NAN".
    // Negative zero keeps its sign.
    EXPECT_EQ(Format(u"%g %f %E %g", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), -0.0),
              u"inf -inf NAN -0");
}

// 999999.5 has exponent 5, which alone would select fixed notation at six digits. Rounding carries
// it to exponent 6, which is no longer below the precision, so exponent notation is used. A
// precision of 0 counts as 1, hence "3." for the third value.
TEST(FormatStringTest, AlternateGeneralFormKeepsTheRoundedExponent)
{
    // C's rule takes the exponent after rounding: 999999.5 at six digits is 1.00000e+06 (the C
    // library here prints "1.e+06", which drops the zeros "#" promised to keep).
    EXPECT_EQ(Format(u"%#g|%#g|%#.0g|%#g", 999999.5, 1.0, 3.0, 0.0), u"1.00000e+06|1.00000|3.|0.00000");
}

TEST(FormatStringTest, NarrowOutputOfWideTextKeepsLatin1)
{
    std::string out;
    // U+00E9 fits one Latin-1 byte and becomes 0xE9; U+4E2D does not and becomes '?'. WideToNarrow
    // differs: it keeps the low byte of such a unit.
    FormatNarrow(out, 100, "%s|%ls|%S|%lc", "plain", u"wide\u00e9\u4e2d", u"cap", u'\u4e2d');
    EXPECT_EQ(out, "plain|wide\xe9?|cap|?");
}

TEST(FormatStringTest, UnknownConversionsPrintAsTheyStandAndNWritesNothing)
{
    int written = 12345;
    // "%y" takes no argument, while "%n" consumes its pointer without storing through it. Were the
    // pointer not consumed, "%d" would print it instead of 9.
    EXPECT_EQ(Format(u"a%yb%nc%d", &written, 9), u"a%ybc9");
    EXPECT_EQ(written, 12345);
    EXPECT_EQ(Format(u"end%"), u"end%");
}

TEST(FormatStringTest, OutputIsCutToTheLength)
{
    // The old text shows that the formatter replaces the string and does not append to it. This
    // must hold at length 0 too, where the result is empty.
    std::u16string out = u"previous";
    FormatString(out, 5, u"%d-%ls", 12, u"abcdef");
    EXPECT_EQ(out, u"12-ab");
    FormatString(out, 0, u"%d", 12);
    EXPECT_EQ(out, u"");
    FormatString(out, 100, u"short");
    EXPECT_EQ(out, u"short");

    std::string narrow;
    FormatNarrow(narrow, 3, "%s", "abcdef");
    EXPECT_EQ(narrow, "abc");

    // Precisions and widths far beyond the room cost nothing beyond it.
    FormatString(out, 8, u"%.100000f|%2000000000d", 1.0 / 3, 1);
    // The first eight units of the fraction use up all the room, so the "|" and the
    // two-billion-wide field leave no trace.
    EXPECT_EQ(out, u"0.333333");
}

// Builds the va_list that FormatStringV needs. That function takes no length from its caller, so
// its own limit of 1024 units applies.
void FormatWithListOf(std::u16string& out, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatStringV(out, format, arguments);
    va_end(arguments);
}

TEST(FormatStringTest, ListFormHasRoomFor1024Units)
{
    const std::u16string text(2000, u'x');
    std::u16string out;
    FormatWithListOf(out, u"%ls", text.c_str());
    EXPECT_EQ(out, std::u16string(1024, u'x'));
}

TEST(FormatStringTest, HugePrecisionPrintsExactDigitsThenZeros)
{
    // The room covers the longest case: "0.", 1500 digits and a NUL make 1503 chars.
    char expected[2200];
    std::snprintf(expected, sizeof expected, "%.1500f", 0.1);
    std::string out;
    FormatNarrow(out, sizeof expected, "%.1500f", 0.1);
    EXPECT_EQ(out, expected);
    // 5e-324 is the smallest subnormal double. Its exact decimal expansion has 751 significant
    // digits, so 1200 places cover all of them and then run into zeros.
    std::snprintf(expected, sizeof expected, "%.1200e", 5e-324);
    FormatNarrow(out, sizeof expected, "%.1200e", 5e-324);
    EXPECT_EQ(out, expected);
}

// The C library's printf is the yardstick for every combination of flags, width, precision and
// conversion (without "#" on %g, where it departs from C, see above).
TEST(FormatStringTest, MatchesPrintfAcrossFlagsWidthsAndPrecisions)
{
    // The order matters: the random part below picks from the first four entries only, which keeps
    // "#" out of it, so it needs no exception for "%#g".
    const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", "- "};
    const char* widths[] = {"", "1", "7", "25"};
    const char* precisions[] = {"", ".0", ".1", ".3", ".", ".17"};
    // The sized forms cut the int first: 65535 prints as -1 with "%hd" and as 255 with "%hhu".
    const char* integerConversions[] = {"d", "i", "u", "x", "X", "o", "hd", "hhu"};
    const char* floatConversions[] = {"e", "E", "f", "F", "g", "G", "a", "A"};
    const int integers[] = {0, 1, -1, 42, -42, 65535, 2147483647, -2147483647 - 1};
    // Several values sit where rounding changes the form. 0.000099999 with "%.3g" rounds up to
    // 1.00e-04, and exponent -4 selects fixed notation, "0.0001"; with 17 digits it stays in
    // exponent notation.
    const double floats[] = {0.0,  -0.0, 1.0,    -2.5,  0.1,      1e-5,   9.9999995, 123456.0, 1234567.0,
                             1e300, 5e-324, 1.7976931348623157e308, 0.000099999, 1e21,
                             std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    int mismatches = 0;
    // Formats one value three ways: by snprintf, by FormatNarrow and by Format, and wants the same
    // text from each. The value is a template parameter so that it reaches the variadic calls with
    // its own type.
    auto check = [&mismatches](const std::string& format, auto value) {
        // The largest double with "%+.17f" needs a sign, 309 digits, a point and 17 more digits,
        // 328 chars in all, so neither snprintf nor the equal limit given to FormatNarrow cuts
        // anything.
        char expected[512];
        std::snprintf(expected, sizeof expected, format.c_str(), value);
        std::string narrow;
        FormatNarrow(narrow, sizeof expected, format.c_str(), value);
        // Narrow text needs "%hs" in a wide format.
        const std::string wideFormat = format.back() == 's' ? format.substr(0, format.size() - 1) + "hs" : format;
        const std::u16string wide = Format(Widen(wideFormat).c_str(), value);
        // The counter moves on a mismatch only, because it stands behind the "&&". After ten
        // reports further mismatches are silent, so one broken rule does not flood the log.
        if ((narrow != expected || wide != Widen(expected)) && ++mismatches <= 10)
            ADD_FAILURE() << format << ": printf \"" << expected << "\", ours \"" << narrow << "\"";
    };
    for (const char* flag : flags)
    {
        for (const char* width : widths)
        {
            for (const char* precision : precisions)
            {
                const std::string head = std::string("%") + flag + width + precision;
                for (const char* conversion : integerConversions)
                {
                    for (int value : integers)
                        check(head + conversion, value);
                }
                for (const char* conversion : floatConversions)
                {
                    // Setting bit 0x20 turns 'G' into 'g', so one comparison covers both letters.
                    const bool glibcAlternateG = std::strchr(flag, '#') != nullptr && (conversion[0] | 0x20) == 'g';
                    for (double value : floats)
                    {
                        // Just this value is left out for "%#g": at six digits it rounds up to
                        // 10.0000, the carry that moves the exponent. The other values are still
                        // compared with "#".
                        if (!glibcAlternateG || value != 9.9999995)
                            check(head + conversion, value);
                    }
                }
                check(head + "s", "text");
                check(head + "lld", -1234567890123LL);
            }
        }
    }
    // The fixed seed makes a failure come back on the next run.
    std::mt19937_64 random(7);
    // The value is ten to this power, so magnitudes are spread evenly over the whole range. Powers
    // below about -308 give subnormals, and 308 stays just under the largest double.
    std::uniform_real_distribution<double> exponent(-320.0, 308.0);
    for (int i = 0; i < 20000; ++i)
    {
        const double value = std::pow(10.0, exponent(random)) * (random() % 2 ? 1 : -1);
        const std::string format = std::string("%") + flags[random() % 4] + widths[random() % 4] +
                                   precisions[random() % 6] + floatConversions[random() % 8];
        check(format, value);
    }
}

// ---------------------------------------------------------------------------------------------
// Scanning

struct ScanIntegerCase
{
    const char16_t* text;
    const char16_t* format;
    // The number of values stored, or -1 when the input ends before the first conversion can be
    // made. Input that is present but does not match gives 0.
    int result;
    // What the first destination holds afterwards; -7, its starting value, means that nothing was
    // stored.
    int value;
};

TEST(ScanWideTest, IntegerConversions)
{
    // "08" with "%i" is octal by its leading 0 and stops at the 8, giving 0. 4294967296 is 2^32,
    // whose low 32 bits are 0. The twenty-digit number saturates at 64 bits, and its low half, all
    // ones, reads as -1. For "5" with "%*d%d" the suppressed value does not count, so running out
    // of input afterwards is still -1.
    const ScanIntegerCase cases[] = {
        {u"010", u"%i", 1, 8},          {u"0x1F", u"%i", 1, 31},      {u"-0x10", u"%i", 1, -16},
        {u"08", u"%i", 1, 0},           {u"010", u"%d", 1, 10},       {u"0x1F", u"%x", 1, 31},
        {u"1f", u"%x", 1, 31},          {u"  +42", u"%d", 1, 42},     {u"12345", u"%3d", 1, 123},
        {u"-1", u"%u", 1, -1},          {u"777", u"%o", 1, 511},      {u"4294967296", u"%d", 1, 0},
        {u"99999999999999999999", u"%d", 1, -1},                      {u"0xg", u"%x", 1, 0},
        {u"abc", u"%d", 0, -7},         {u"-", u"%d", 0, -7},         {u"", u"%d", -1, -7},
        {u"   ", u"%d", -1, -7},        {u"5", u"%*d%d", -1, -7},     {u"x5", u"x%d", 1, 5},
        {u"y5", u"x%d", 0, -7},         {u"", u"x%d", -1, -7},        {u"7,", u"%d,%d", 1, 7},
    };
    for (const ScanIntegerCase& c : cases)
    {
        int value = -7;
        // The "%d,%d" case needs a second destination; the other formats leave the extra pointer
        // unused.
        int second = -7;
        EXPECT_EQ(ScanWide(c.text, c.format, &value, &second), c.result) << Narrow(c.text) << " / " << Narrow(c.format);
        EXPECT_EQ(value, c.value) << Narrow(c.text) << " / " << Narrow(c.format);
    }
}

TEST(ScanWideTest, SizesStoreTheirOwnWidth)
{
    signed char c = 0;
    short s = 0;
    long long ll = 0;
    int64_t i64 = 0;
    unsigned long long ull = 0;
    size_t z = 0;
    // The length prefix decides how many bytes are stored, from one for "%hhd" to eight for "%lld"
    // and "%I64d". A wrong width would leave part of a variable unset or write past it.
    EXPECT_EQ(ScanWide(u"-3 -300 -5000000000 6000000000 18446744073709551615 99", u"%hhd %hd %lld %I64d %llu %zu", &c, &s,
                       &ll, &i64, &ull, &z),
              6);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(s, -300);
    EXPECT_EQ(ll, -5000000000LL);
    EXPECT_EQ(i64, 6000000000LL);
    EXPECT_EQ(ull, 18446744073709551615ULL);
    EXPECT_EQ(z, 99u);
}

TEST(ScanWideTest, FloatConversions)
{
    float f[3] = {};
    double d = 0;
    // Without "l" the destination is a float, with "l" a double, whichever of the letters g, f or
    // e is used.
    EXPECT_EQ(ScanWide(u"1.5,-2e3,.25 3.75", u"%g,%f,%e %lg", &f[0], &f[1], &f[2], &d), 4);
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -2000.0f);
    EXPECT_EQ(f[2], 0.25f);
    EXPECT_EQ(d, 3.75);

    EXPECT_EQ(ScanWide(u"0.1", u"%lf", &d), 1);
    EXPECT_EQ(d, 0.1);
    EXPECT_EQ(ScanWide(u"0.1", u"%f", &f[0]), 1);
    EXPECT_EQ(f[0], 0.1f); // rounded once, straight to float
    EXPECT_EQ(ScanWide(u"0x1.8p1", u"%lg", &d), 1);
    EXPECT_EQ(d, 3.0);
    // Out-of-range numbers still count as conversions: too large gives infinity, too small gives a
    // zero that keeps its sign.
    EXPECT_EQ(ScanWide(u"1e999 -1e-999", u"%lg %f", &d, &f[0]), 2);
    EXPECT_EQ(d, std::numeric_limits<double>::infinity());
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_TRUE(std::signbit(f[0]));
    EXPECT_EQ(ScanWide(u"-Infinity nan", u"%lg %f", &d, &f[0]), 2);
    EXPECT_EQ(d, -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(f[0]));

    // "100e" is read as far as the number goes; the "e" is taken and lost, as scanf does.
    int n = 0;
    EXPECT_EQ(ScanWide(u"100ergs", u"%lf%n", &d, &n), 1);
    EXPECT_EQ(d, 100.0);
    EXPECT_EQ(n, 4);
    // A sign or point with no digits is a failed match, not the end of input, so the result is 0
    // and not -1.
    EXPECT_EQ(ScanWide(u"-x", u"%f", &f[0]), 0);
    EXPECT_EQ(ScanWide(u".", u"%f", &f[0]), 0);
    EXPECT_EQ(ScanWide(u"12345", u"%3lf", &d), 1);
    EXPECT_EQ(d, 123.0);
}

TEST(ScanWideTest, StringsCharactersSetsAndCounts)
{
    char16_t word[16] = {};
    char16_t letters[4] = {u'-', u'-', u'-', u'-'};
    char narrow[16] = {};
    int n = 0;
    // Two leading blanks and the six units of the word make the count 8. "%n" itself is not part
    // of the result, which is 2.
    EXPECT_EQ(ScanWide(u"  hello\u00e9 world", u"%ls%n %3c", word, &n, letters), 2);
    EXPECT_EQ(std::u16string(word), u"hello\u00e9");
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::u16string(letters, 4), u"wor-"); // %c writes no NUL

    // The width stops the first string after "abc", and the next conversion goes on at "def" with
    // no white space between them. "h" makes that destination narrow.
    EXPECT_EQ(ScanWide(u"abcdef", u"%3s%hs", word, narrow), 2);
    EXPECT_EQ(std::u16string(word), u"abc");
    EXPECT_STREQ(narrow, "def");

    char16_t value[16] = {};
    EXPECT_EQ(ScanWide(u"key=value;rest", u"%[^=]=%[a-z]", word, value), 2);
    EXPECT_EQ(std::u16string(word), u"key");
    EXPECT_EQ(std::u16string(value), u"value");
    // A set must match at least one unit; ';' is outside a-z, so the conversion fails.
    EXPECT_EQ(ScanWide(u";rest", u"%[a-z]", value), 0);

    EXPECT_EQ(ScanWide(u" x", u"%c", letters), 1);
    EXPECT_EQ(letters[0], u' '); // %c takes white space as it comes
    EXPECT_EQ(ScanWide(u" x", u" %c", letters), 1);
    EXPECT_EQ(letters[0], u'x');
    // "%n" needs no input, so empty text gives 0 here, where "%d" would give -1.
    EXPECT_EQ(ScanWide(u"", u"%n", &n), 0);
    EXPECT_EQ(ScanWide(u"ab", u"%*s%n", &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(ScanWide(u"50%", u"%d%%", &n), 1);
    EXPECT_EQ(ScanWide(u"", u""), 0);
}

// Every case of a generated corpus must give the C library's sscanf result, byte for byte in
// every destination. String conversions use narrow buffers ("h") on our side so that the
// destinations compare directly.
TEST(ScanWideTest, MatchesSscanfOnAGeneratedCorpus)
{
    // Mostly digits, hex letters, signs, exponent letters and the letters of "inf" and "nan", so
    // random inputs often form numbers that break off halfway.
    const std::string alphabet = " \t0123456789abcdefxXABCDEF+-.eEpPinfatyINFNAN%,()]\n";
    const char* directives[] = {
        "%d",    "%i",    "%u",     "%x",     "%o",   "%3d",   "%2i",   "%*d",     "%n",    "%c",    "%3c",   "%s",
        "%5s",   "%[a-f]", "%[^,]", "%g",     "%f",   "%3g",   "%lg",   "%lf",     "%e",    "%a",    "%%",    " ",
        ",",     "x",     "%hd",    "%hhu",   "%lld", "%ld",   "%4x",   "%1f",     "%2f",   "%5lg",  "%*g",   "%*c",
        "%*[0-9]", "%1i", "%3x",    "e",      "-",    "%X",    "%G",    "%2lf",    "%Lf",   "%[]a-]", "%[^]]", "%2[^,]",
    };
    std::mt19937_64 random(20240601);
    int mismatches = 0;
    for (int i = 0; i < 40000 && mismatches < 10; ++i)
    {
        std::string input;
        // At most 19 characters, so even a whole input read by "%s" fits a 64-byte destination
        // with its NUL.
        for (size_t n = random() % 20; n > 0; --n)
            input += alphabet[random() % alphabet.size()];
        std::string format;
        // One to four directives, each storing at most one value, so the six destinations suffice.
        // Longer formats would need more of them.
        for (size_t n = 1 + random() % 4; n > 0; --n)
            format += directives[random() % std::size(directives)];
        std::string wideFormat;
        // Copies the format and puts "h" in front of s, c and [, so "%5s" becomes "%5hs". The
        // second '%' of "%%" is also taken as a start here, which does no harm as long as no
        // plain-text directive begins with s, c or [.
        for (size_t k = 0; k < format.size(); ++k)
        {
            wideFormat += format[k];
            if (format[k] != '%')
                continue;
            size_t j = k + 1;
            while (j < format.size() && (format[j] == '*' || (format[j] >= '0' && format[j] <= '9')))
                wideFormat += format[j++];
            if (j < format.size() && (format[j] == 's' || format[j] == 'c' || format[j] == '['))
                wideFormat += 'h';
            // Steps back one place so that the loop's increment lands on the conversion letter,
            // which the next round copies.
            k = j - 1;
        }

        // Aligned to 16 bytes because "%Lf" stores a long double. Both sides get the same fill, so
        // bytes that neither writes compare equal and a stray write by one of them shows up.
        alignas(16) unsigned char expected[6][64];
        alignas(16) unsigned char actual[6][64];
        std::memset(expected, 0xCC, sizeof expected);
        std::memset(actual, 0xCC, sizeof actual);
        const int expectedResult = std::sscanf(input.c_str(), format.c_str(), expected[0], expected[1], expected[2],
                                               expected[3], expected[4], expected[5]);
        const int actualResult = ScanWide(Widen(input).c_str(), Widen(wideFormat).c_str(), actual[0], actual[1],
                                          actual[2], actual[3], actual[4], actual[5]);
        if (expectedResult != actualResult || std::memcmp(expected, actual, sizeof expected) != 0)
        {
            ++mismatches;
            ADD_FAILURE() << "input \"" << input << "\" format \"" << format << "\": sscanf " << expectedResult << ", ours "
                          << actualResult;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions

struct Utf8Case
{
    const char* utf8;
    std::u16string wide;
};

TEST(Utf8ToWideTest, DecodesAsTheEngineAlwaysHas)
{
    // A sequence cut short keeps the bits it had: 0xC3 gives 3 << 6 = 0xC0, and E2 82 gives 0x2000
    // + 0x80 = 0x2080. The byte order mark is dropped. Literals are split after an escape where
    // the next letter would be read as a hex digit, and the zero unit is built by count because a
    // literal would end there.
    const Utf8Case cases[] = {
        {"\xEF\xBB\xBF" "A", u"A"},
        {"\xF0\x9F\x98\x80", u"?"},                     // beyond UTF-16's basic plane
        {"a\xC3\xA9z", u"a\u00e9z"},
        {"\xE2\x82\xAC", u"\u20ac"},
        {"\x80\xBFx", u"x"},                            // stray continuation bytes
        {"\xF8" "b", std::u16string(1, u'\0') + u"b"},  // invalid lead byte: a 0 unit
        {"\xC3", std::u16string(1, u'\u00c0')},         // truncated at the end: nothing read past the NUL
        {"\xE2\x82", std::u16string(1, u'\u2080')},
        {"", u""},
    };
    for (const Utf8Case& c : cases)
    {
        std::u16string out = u"stale";
        Utf8ToWide(out, c.utf8);
        EXPECT_EQ(out, c.wide) << c.utf8;
    }
}

TEST(WideToUtf8Test, EncodesEachUnitInOneToThreeBytes)
{
    std::string out;
    WideToUtf8(out, u"\u20ac");
    EXPECT_EQ(out, "\xE2\x82\xAC");
    // U+1F600 is the pair D83D DE00, and each half gets its own three bytes. Standard UTF-8 would
    // use one four-byte sequence, F0 9F 98 80.
    WideToUtf8(out, u"A\u00e9\U0001F600");
    EXPECT_EQ(out, "A\xC3\xA9\xED\xA0\xBD\xED\xB8\x80"); // surrogates one by one

    std::u16string back;
    WideToUtf8(out, u"Tarvion \u00e9\u4e2d");
    Utf8ToWide(back, out.c_str());
    EXPECT_EQ(back, u"Tarvion \u00e9\u4e2d");
}

TEST(NarrowConversionTest, LowByteOutLatin1In)
{
    std::string narrow;
    WideToNarrow(narrow, u"A\u00e9\u4e2d");
    // 0x4E2D loses its high byte and leaves 0x2D, so the conversion cannot be undone for units
    // above 0xFF.
    EXPECT_EQ(narrow, "A\xe9\x2d");

    std::u16string wide;
    NarrowToWide(wide, "caf\xe9");
    EXPECT_EQ(wide, u"caf\u00e9");
    // The count is an upper limit: 3 cuts the text, while 10 in the next call still stops at the
    // NUL.
    NarrowToWide(wide, "abcdef", 3);
    EXPECT_EQ(wide, u"abc");
    NarrowToWide(wide, "ab", 10);
    EXPECT_EQ(wide, u"ab");
}

struct Base64Case
{
    std::string bytes;
    std::u16string text;
};

TEST(Base64Test, EncodesAndDecodesTheRfcVectors)
{
    // "f" is 0x66, bits 01100110: the first six make 25, 'Z', and the last two, filled with zeros,
    // make 32, 'g'; "==" completes the group of four. The last vector contains a zero byte, so its
    // length is given explicitly.
    const Base64Case cases[] = {
        {"", u""},         {"f", u"Zg=="},       {"fo", u"Zm8="},         {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="}, {"fooba", u"Zm9vYmE="}, {"foobar", u"Zm9vYmFy"}, {std::string("\xff\xfe\x00\x80", 4), u"//4AgA=="},
    };
    for (const Base64Case& c : cases)
    {
        std::u16string text = u"stale";
        Base64Encode(text, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text, c.text) << c.bytes;

        std::vector<uint8_t> decoded;
        EXPECT_EQ(Base64Decode(decoded, c.text.c_str()), c.bytes.size());
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes);

        uint8_t buffer[16];
        std::memset(buffer, 0xAA, sizeof buffer);
        // This overload writes to raw memory and returns the pointer it was given. It gets no
        // size, so the caller must provide the room; the longest vector here needs 6 of the 16
        // bytes.
        EXPECT_EQ(Base64Decode(buffer, c.text.c_str()), buffer);
        EXPECT_EQ(std::string(buffer, buffer + c.bytes.size()), c.bytes);
        EXPECT_EQ(buffer[c.bytes.size()], 0xAA); // nothing written past the decoded bytes
    }
}

TEST(Base64Test, DecodingStopsAtPaddingOrAStrayCharacter)
{
    // One vector serves all the calls: each result counts that call's bytes alone, so earlier
    // content is not added to.
    std::vector<uint8_t> decoded;
    EXPECT_EQ(Base64Decode(decoded, u"Zm9v YmFy"), 3u);
    EXPECT_EQ(Base64Decode(decoded, u"Zm8=Zm9v"), 2u);
    EXPECT_EQ(Base64Decode(decoded, u"Zm9v\u00e9mFy"), 3u); // a letter of another alphabet ends it too
    EXPECT_EQ(Base64Decode(decoded, u"Zm9vY"), 3u);         // a single final character gives nothing
    EXPECT_EQ(Base64Decode(decoded, u"=Zm9v"), 0u);
}

TEST(Base64Test, IsBase64CharIsTheAsciiAlphabet)
{
    for (char16_t c : std::u16string(u"AZaz09+/"))
        EXPECT_TRUE(IsBase64Char(c)) << static_cast<int>(c);
    // Refuses the padding sign, the '-' and '_' of the URL-safe alphabet, and letters that merely
    // look Latin, such as Cyrillic U+0410 and full-width U+FF21.
    for (char16_t c : std::u16string(u"=-_ .\u00e9\u0410\uff21"))
        EXPECT_FALSE(IsBase64Char(c)) << static_cast<int>(c);
}

TEST(DescrambleTextTest, TwiceGivesTheTextBack)
{
    const std::u16string text = u"Hidden text \u00e9\u4e2d!";
    std::u16string scrambled;
    DescrambleText(scrambled, text);
    // Checked with ASSERT because the lines below index both strings at the same places.
    ASSERT_EQ(scrambled.size(), text.size());
    EXPECT_NE(scrambled, text);
    // A zero unit would end the text early for any function that reads up to a NUL.
    EXPECT_EQ(scrambled.find(u'\0'), std::u16string::npos);
    // Each unit depends on its position modulo four only.
    EXPECT_EQ(scrambled[0] ^ text[0], scrambled[4] ^ text[4]);
    std::u16string back;
    DescrambleText(back, scrambled);
    EXPECT_EQ(back, text);
}

TEST(DescrambleTextTest, HiddenTextsTravelAsBase64OfLittleEndianUnits)
{
    // How the game stores its hidden texts: scramble, write the units little-endian, Base64.
    const std::u16string text = u"secret";
    std::u16string scrambled;
    DescrambleText(scrambled, text);
    std::vector<uint8_t> bytes;
    for (char16_t unit : scrambled)
    {
        // Low byte first, the order in which the decoding loop below joins the pairs again.
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    std::u16string stored;
    Base64Encode(stored, bytes.data(), bytes.size());

    std::vector<uint8_t> decoded;
    Base64Decode(decoded, stored.c_str());
    std::u16string units;
    // Testing i + 1 keeps the loop from reading past the end if the number of bytes were odd.
    for (size_t i = 0; i + 1 < decoded.size(); i += 2)
        units += static_cast<char16_t>(decoded[i] | (decoded[i + 1] << 8));
    std::u16string back;
    DescrambleText(back, units);
    EXPECT_EQ(back, text);
}

// ---------------------------------------------------------------------------------------------
// Small text functions

struct CompareCase
{
    const char16_t* a;
    const char16_t* b;
    size_t count;
    int result;
};

TEST(CompareWideBoundedTest, ComparesUnsignedUnitsUpToCountOrNul)
{
    // The comparison ends at the NUL of either text, so "ab" equals "abcd" even with a count of
    // 10, unlike strncmp. U+FF00 ranks above 'a', which it would not as a signed 16-bit value.
    const CompareCase cases[] = {
        {u"abc", u"abc", 3, 0},   {u"abc", u"abd", 3, -1},      {u"abd", u"abc", 3, 1},  {u"abc", u"abd", 2, 0},
        {u"ab", u"abcd", 10, 0},  {u"abcd", u"ab", 10, 0},      {u"", u"x", 5, 0},       {u"a", u"b", 0, 0},
        {u"\uff00", u"a", 1, 1},  {u"a", u"\uff00", 1, -1},
    };
    for (const CompareCase& c : cases)
        EXPECT_EQ(CompareWideBounded(c.a, c.b, c.count), c.result) << Narrow(c.a) << " " << Narrow(c.b) << " " << c.count;
}

TEST(HashWideStringTest, SevenThenTimes31PlusUnit)
{
    EXPECT_EQ(HashWideString(u""), 7u);
    EXPECT_EQ(HashWideString(u"a"), 7u * 31 + 97);
    // In numbers: "a" gives 7 * 31 + 97 = 314, and "ab" gives 314 * 31 + 98 = 9832.
    EXPECT_EQ(HashWideString(u"ab"), (7u * 31 + 97) * 31 + 98);
    // Unsigned 32-bit arithmetic wraps modulo 2^32, so the loop yields the expected hash for a
    // text long enough to overflow.
    uint32_t h = 7;
    for (char16_t c : std::u16string(u"a long text that wraps around \uffff"))
        h = h * 31 + c;
    EXPECT_EQ(HashWideString(u"a long text that wraps around \uffff"), h);
}

TEST(TextFilterTest, ReplaceKeepPrintableStrip)
{
    std::u16string text = u"a/b/c";
    ReplaceChar(text, u'/', u'\\');
    EXPECT_EQ(text, u"a\\b\\c");

    std::u16string kept = u">";
    // Appends to what the string holds, here ">". Space to '~' is kept; the tab, line ends, 0x7F
    // and U+00E9 are dropped.
    KeepPrintableAscii(kept, u"a\tb\nc\u00e9~\x7f\r ");
    EXPECT_EQ(kept, u">ab\nc~ ");

    text = u"\ta\x01 b\n\x1f";
    StripControlChars(text);
    EXPECT_EQ(text, u"a b");
}

TEST(CopyWideTest, CountOrWholeTextWithNul)
{
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // A count other than 0 copies exactly that many units and adds no NUL; the '#' at index 3
    // stays.
    CopyWide(buffer, u"abcdef", 3);
    EXPECT_EQ(std::u16string(buffer, 8), u"abc#####");
    // A count of 0 means the whole text with its NUL. The comparison takes all 8 units by length,
    // since it has to see past that NUL.
    CopyWide(buffer, u"xy", 0);
    EXPECT_EQ(std::u16string(buffer, 8), std::u16string(u"xy") + u'\0' + u"#####");
}

struct SplitCase
{
    const char16_t* text;
    std::vector<std::u16string> pieces;
};

TEST(SplitStringTest, KeepsEmptyPiecesAndTheLastOne)
{
    // The number of pieces is the number of separators plus one: three commas in "a,,b," give four
    // pieces, and empty text gives one empty piece.
    const SplitCase cases[] = {
        {u"a,,b,", {u"a", u"", u"b", u""}},
        {u"", {u""}},
        {u"one", {u"one"}},
        {u",", {u"", u""}},
        {u"x,y", {u"x", u"y"}},
    };
    for (const SplitCase& c : cases)
    {
        // The first entry shows that SplitString adds to the list and does not clear it.
        std::vector<std::u16string> pieces = {u"kept"};
        SplitString(pieces, c.text, u',');
        std::vector<std::u16string> expected = {u"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << Narrow(c.text);
    }
}
}
