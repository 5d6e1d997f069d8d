// Register lines: splitting, conversions, formatting, the display block and
// the streaming reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "console_finta.hpp"
#include "dipendente.hpp"
#include "registro.hpp"
#include "supporto.hpp"
#include "testo.hpp"

namespace {

// One row of the DividiRiga table: the line to read and the fields it must give. The name goes to
// the generator at the end of the suite, so GoogleTest needs it unique and made of letters, digits
// and underscores alone.
struct CasoRiga {
    const char* nome;
    std::string riga;
    std::int32_t codice;
    std::string cognome;
    std::string nome_dip;
    float stipendio;
    std::int32_t livello;
    // The default lets the rows that are records stop after the level. Where it is true,
    // DividiRiga still gives code 0 while CodiceDellaRiga must give nullopt.
    bool codice_nessuno = false;  // the first field has no digits: the line is no record
};

class DividiRigaTest : public ::testing::TestWithParam<CasoRiga> {};

TEST_P(DividiRigaTest, TakesTheLineApart) {
    const CasoRiga& c = GetParam();
    Dipendente d;
    // A surname already in the object must not survive: the empty line expects "", which fails if
    // DividiRiga fills only the fields it finds.
    d.Cognome = "left over";
    DividiRiga(c.riga, d);
    EXPECT_EQ(d.Codice, c.codice);
    EXPECT_EQ(d.Cognome, c.cognome);
    EXPECT_EQ(d.Nome, c.nome_dip);
    EXPECT_EQ(d.Stipendio, c.stipendio);
    EXPECT_EQ(d.Livello, c.livello);
    if (c.codice_nessuno) {
        // Code 0 is also what the line "0" holds, so Codice alone cannot tell a missing code from
        // a real zero. Only the empty optional does.
        EXPECT_EQ(CodiceDellaRiga(c.riga), std::nullopt);
    } else {
        EXPECT_EQ(CodiceDellaRiga(c.riga), c.codice);
    }
}

// Exactly as long as a name may be, so the "XYZ" and "Q" added in the table start at byte 51 and
// have to be dropped.
const std::string cinquanta(50, 'L');
// 25 times "ò": 50 bytes.
const std::string o25 = [] {
    std::string o;
    for (int i = 0; i < 25; ++i) o += "\xC3\xB2";
    return o;
}();

// Names are cut at 50 bytes, but never inside a character. "a" and 25 times "ò" make 51 bytes: a
// cut at 50 would keep half of the last "ò", so 49 remain. In the same way 48 letters and a
// three-byte character give 48, and 47 letters and a four-byte one give 47. A run of separators
// counts as one and leading ones are skipped, so "||5|||Verdi" has code 5 and surname Verdi.
// Missing fields become empty text or zero, and a level of "7.9" is read as 7.
INSTANTIATE_TEST_SUITE_P(
    Righe, DividiRigaTest,
    ::testing::Values(
        CasoRiga{"normal", "7|Rossi|Mario|1000.00|6", 7, "Rossi", "Mario", 1000.0f, 6},
        CasoRiga{"one_decimal_salary", "7|Rossi|Mario|950.5|6", 7, "Rossi", "Mario", 950.5f, 6},
        CasoRiga{"spaces_kept", "12| De Luca |Anna Maria |1200.00|9", 12, " De Luca ",
                 "Anna Maria ", 1200.0f, 9},
        CasoRiga{"trailing_line_break", "7|Rossi|Mario|1000.00|6\n", 7, "Rossi", "Mario", 1000.0f,
                 6},
        CasoRiga{"cr_lf", "7|Rossi|Mario|1000.00|6\r\n", 7, "Rossi", "Mario", 1000.0f, 6},
        CasoRiga{"long_name_cut_to_50", "1|" + cinquanta + "XYZ|" + cinquanta + "Q|900.00|7", 1,
                 cinquanta, cinquanta, 900.0f, 7},
        CasoRiga{"missing_fields", "42|Bianchi", 42, "Bianchi", "", 0.0f, 0},
        CasoRiga{"a_long_name_is_not_cut_inside_a_character", "1|a" + o25 + "|" + o25 + "|900|6", 1,
                 "a" + o25.substr(0, 48), o25, 900.0f, 6},
        CasoRiga{"nor_inside_a_three_byte_character",
                 "1|" + std::string(48, 'a') + "\xE2\x82\xAC|b|900|6", 1, std::string(48, 'a'), "b",
                 900.0f, 6},
        CasoRiga{"nor_inside_a_four_byte_character",
                 "1|" + std::string(47, 'a') + "\xF0\x9F\x98\x80|b|900|6", 1, std::string(47, 'a'),
                 "b", 900.0f, 6},
        CasoRiga{"consecutive_separators", "||5|||Verdi||Luca|1100.00||8|", 5, "Verdi", "Luca",
                 1100.0f, 8},
        CasoRiga{"no_digits_no_record", "abc|Neri|Paolo|1000.00|6", 0, "Neri", "Paolo", 1000.0f, 6,
                 true},
        CasoRiga{"empty_line_no_record", "", 0, "", "", 0.0f, 0, true},
        CasoRiga{"blanks_no_record", " \t ", 0, "", "", 0.0f, 0, true},
        CasoRiga{"blanks_and_sign_before_code", "  -3x|A|B|1e3|7.9", -3, "A", "B", 1000.0f, 7},
        CasoRiga{"code_beyond_32_bits_clamped", "99999999999|A|B|900|6", 2147483647, "A", "B",
                 900.0f, 6},
        CasoRiga{"nan_is_no_salary", "3|A|B|nan|6", 3, "A", "B", 0.0f, 6}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- the code of a line: the way for the usual line and the general way ----

TEST(CodiceDellaRiga, TheUsualLinesWayAgreesWithTheGeneralOne) {
    // Both functions read the same line and only have to agree, so a new line can be added without
    // working out its result. The last literal is split because a hex escape takes in the hex
    // digits after it: the 5 would otherwise join \xBF.
    for (const std::string riga : {"7",
                                   "7|a",
                                   "70|a",
                                   "2|Rossi|Mario|1000.00|6",
                                   "9999|x",
                                   "99999|x",
                                   "7a|b",
                                   "7 |b",
                                   "7\r",
                                   "",
                                   "0",
                                   "00",
                                   "07|a",
                                   "-0|x",
                                   "+7|b",
                                   "-7|b",
                                   " 7|b",
                                   "\t7|b",
                                   "|7|b",
                                   "||7|b",
                                   "|",
                                   "abc|7",
                                   "123456789|x",
                                   "1234567890|x",
                                   "2147483647",
                                   "2147483648|x",
                                   "99999999999|x",
                                   "-2147483649",
                                   "\xEF\xBB\xBF"
                                   "5|a"}) {
        EXPECT_EQ(CodiceDellaRiga(riga), dettaglio::CodiceDiQualunqueRiga(riga)) << riga;
    }
    // Fixed answers, so that the two ways cannot pass by sharing one mistake. Ten digits that fit
    // in 32 bits come back exact, eleven are clamped to the maximum, and a first field without
    // digits gives no code even though the second has one.
    EXPECT_EQ(CodiceDellaRiga("1234567890|x"), 1234567890);
    EXPECT_EQ(CodiceDellaRiga("99999999999|x"), 2147483647);
    EXPECT_EQ(CodiceDellaRiga("abc|7"), std::nullopt);
}

// A text, the outcome expected from ConvertiIntero, the value, and how many characters were used,
// sign included: "-1" uses 2, "120abc" uses 3. In the rows without digits the value is a filler
// that is not compared.
struct CasoIntero {
    const char* testo;
    Conversione esito;
    std::int32_t valore;
    std::size_t usati;
};

class ConvertiInteroTest : public ::testing::TestWithParam<CasoIntero> {};

TEST_P(ConvertiInteroTest, ReadsSignAndDigits) {
    const CasoIntero& c = GetParam();
    // Neither -77 nor 99 is expected by a row of the table, so an output that the function leaves
    // unwritten shows up as a failure.
    std::int32_t valore = -77;
    std::size_t usati = 99;
    EXPECT_EQ(ConvertiIntero(c.testo, valore, usati), c.esito);
    // The value is compared for an out-of-range number too, because there it must be the clamped
    // limit. With no digits nothing is asked of it, while the count must still be set to 0.
    if (c.esito != Conversione::NessunaCifra) {
        EXPECT_EQ(valore, c.valore);
    }
    EXPECT_EQ(usati, c.usati);
}

// 4294967396 is 2^32 + 100: arithmetic that wrapped at 32 bits would turn it into the plausible
// code 100, so it must be reported out of range, with its ten digits used. The smallest value is
// written as -2147483647 - 1 because 2147483648 does not fit in an int. A leading blank means no
// digits here, though DividiRiga accepts blanks before a code.
INSTANTIATE_TEST_SUITE_P(
    Interi, ConvertiInteroTest,
    ::testing::Values(CasoIntero{"120abc", Conversione::Ok, 120, 3},
                      CasoIntero{"-1", Conversione::Ok, -1, 2},
                      CasoIntero{"+9999", Conversione::Ok, 9999, 5},
                      CasoIntero{"0007", Conversione::Ok, 7, 4},
                      CasoIntero{"2147483647", Conversione::Ok, 2147483647, 10},
                      CasoIntero{"-2147483648", Conversione::Ok, -2147483647 - 1, 11},
                      CasoIntero{"2147483648", Conversione::FuoriIntervallo, 2147483647, 10},
                      CasoIntero{"4294967396", Conversione::FuoriIntervallo, 2147483647, 10},
                      CasoIntero{"-", Conversione::NessunaCifra, 0, 0},
                      CasoIntero{"abc", Conversione::NessunaCifra, 0, 0},
                      CasoIntero{" 5", Conversione::NessunaCifra, 0, 0}));

// Like CasoIntero, but the value counts only when the outcome is Ok; the zeros in the other rows
// are fillers.
struct CasoDecimale {
    const char* testo;
    Conversione esito;
    float valore;
    std::size_t usati;
};

class ConvertiDecimaleTest : public ::testing::TestWithParam<CasoDecimale> {};

TEST_P(ConvertiDecimaleTest, ReadsPlainDecimalsOnly) {
    const CasoDecimale& c = GetParam();
    float valore = -77;
    std::size_t usati = 99;
    EXPECT_EQ(ConvertiDecimale(c.testo, valore, usati), c.esito);
    // Out of range leaves the value unchecked, unlike the integers, whose clamped result is part
    // of what is tested.
    if (c.esito == Conversione::Ok) {
        EXPECT_EQ(valore, c.valore);
    }
    EXPECT_EQ(usati, c.usati);
}

// Reading stops at the first character that cannot continue a plain decimal: "950,50" gives 950
// after 3 characters, "7e" gives 7 after 1 because its exponent has no digits, and "0x1p3" gives 0
// after its first digit. 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to the even
// neighbour 16777216. 1e-40 is still a subnormal float and is accepted, while 1e-50 is too small
// for one.
INSTANTIATE_TEST_SUITE_P(
    Decimali, ConvertiDecimaleTest,
    ::testing::Values(CasoDecimale{"950,50", Conversione::Ok, 950.0f, 3},
                      CasoDecimale{"1e3", Conversione::Ok, 1000.0f, 3},
                      CasoDecimale{"1200.00001", Conversione::Ok, 1200.0f, 10},
                      CasoDecimale{"899.99", Conversione::Ok, 899.99f, 6},
                      CasoDecimale{"+.5", Conversione::Ok, 0.5f, 3},
                      CasoDecimale{"5.", Conversione::Ok, 5.0f, 2},
                      CasoDecimale{"-12.5E-1x", Conversione::Ok, -1.25f, 8},
                      CasoDecimale{"7e", Conversione::Ok, 7.0f, 1},
                      CasoDecimale{"1e99", Conversione::FuoriIntervallo, 0, 4},
                      CasoDecimale{"1e-50", Conversione::FuoriIntervallo, 0, 5},
                      CasoDecimale{"1e-40", Conversione::Ok, 1e-40f, 5},
                      CasoDecimale{"0.0", Conversione::Ok, 0.0f, 3},
                      CasoDecimale{"16777217", Conversione::Ok, 16777216.0f, 8},
                      CasoDecimale{".", Conversione::NessunaCifra, 0, 0},
                      CasoDecimale{"nan", Conversione::NessunaCifra, 0, 0},
                      CasoDecimale{"inf", Conversione::NessunaCifra, 0, 0},
                      CasoDecimale{"-inf", Conversione::NessunaCifra, 0, 0},
                      CasoDecimale{"0x1p3", Conversione::Ok, 0.0f, 1}));

// The conversions of a salary, a text to a float and a float to "%4.2f",
// take a quick way for the usual values: they give the C library's result,
// to the bit and to the byte, on both sides of every limit of that way.
TEST(Stipendio, TheQuickWayGivesTheCLibrarysResult) {
    for (const char* testo :
         {"1150.37", "0.1", "0.07", "899.99", "1200", "9999999", "999999.9", "99999.99",
          "1234567.", ".1234567", "12345678", "1234.5678", "16777217", "0.000001", "-0.0",
          "-1150.37", "+0.5", "000001.5", "3.4028235e38"}) {
        float valore = 0;
        std::size_t usati = 0;
        // An assertion that ends the test, since after a failed conversion the comparison of bits
        // below would say nothing.
        ASSERT_EQ(ConvertiDecimale(testo, valore, usati), Conversione::Ok) << testo;
        const float atteso = std::strtof(testo, nullptr);
        // The bytes are compared because == takes -0.0 and 0.0 as equal and would miss a lost
        // sign.
        EXPECT_EQ(std::memcmp(&valore, &atteso, sizeof valore), 0) << testo;
    }
    // 0.125, 1000.125, 1000.375 and 1000.625 are exact in binary, so they lie halfway between two
    // results of two decimals and show how a tie is rounded. 0.005f is no tie: the nearest float
    // is a little below it. -0.004f must keep its sign and become "-0.00".
    for (const float stipendio :
         {1000.0f, 1150.37f, 899.99f, 0.0f, -0.0f, 0.004f, 0.005f, -0.004f, 1000.125f,
          1000.375f, 1000.625f, 0.125f, -2.5f, 5.0f, 99999.99f, 123456.78f, 1e9f, 9.9e8f,
          1e12f, -1e12f, 3.4e38f, std::numeric_limits<float>::infinity(),
          std::numeric_limits<float>::denorm_min()}) {
        // The longest result is that of 3.4e38: 39 digits, the point, two decimals and the closing
        // zero byte, 43 in all, which fits in 64.
        char buf[64], atteso[64];
        std::snprintf(atteso, sizeof atteso, "%4.2f", static_cast<double>(stipendio));
        EXPECT_EQ(FormattaStipendio(stipendio, buf), std::string_view(atteso)) << atteso;
    }
}

// Printable ASCII, eight bytes at a time: each byte at each limit, at every
// place of the words and of the rest.
TEST(Testo, PrintableAsciiAtEveryPlace) {
    // The pairs 0x1F and 0x20, 0x7E and 0x7F stand on the two sides of the printable range. The
    // values from 0x80 up have the top bit set, where a signed char would be negative.
    for (const unsigned char b : {0x00, 0x1F, 0x20, 0x21, 0x7E, 0x7F, 0x80, 0xA0, 0xFF}) {
        // 19 bytes are two words of eight and a rest of three, so the odd byte visits both words
        // and the tail.
        for (std::size_t dove = 0; dove < 19; ++dove) {
            // All the other bytes are printable, so the answer depends on the one at this place
            // alone.
            std::string testo(19, 'a');
            testo[dove] = static_cast<char>(b);
            EXPECT_EQ(SoloAsciiStampabile(testo), b >= 0x20 && b <= 0x7E)
                << std::hex << int{b} << " at " << std::dec << dove;
        }
    }
    // With no byte to refuse, the empty text counts as printable.
    EXPECT_TRUE(SoloAsciiStampabile(""));
}

// Names go out as they are, with their blanks, and the salary always has two decimals. The last
// record has code 0 and both names at their full 50 bytes, where nothing may be lost.
TEST(FormattaDipendente, WritesTheRegisterForm) {
    EXPECT_EQ(FormattaDipendente({7, "Rossi", "Mario", 1000.0f, 6}), "7|Rossi|Mario|1000.00|6");
    EXPECT_EQ(FormattaDipendente({9999, " A  b ", "C", 900.0f, 9}), "9999| A  b |C|900.00|9");
    EXPECT_EQ(FormattaDipendente({0, std::string(50, 'x'), std::string(50, 'y'), 1199.99f, 7}),
              "0|" + std::string(50, 'x') + "|" + std::string(50, 'y') + "|1199.99|7");
}

TEST(Flusso, WritesIntegersInDecimal) {
    FlussoInMemoria out;
    // INT32_MIN is the hard one: its magnitude, 2147483648, does not fit in 32 bits, so the digits
    // cannot come from simply negating the value. 9999L passes a long where the others are 32-bit
    // integers.
    out << std::int32_t{0} << ' ' << -1 << ' ' << INT32_MIN << ' ' << INT32_MAX << ' ' << 9999L;
    EXPECT_EQ(out.str(), "0 -1 -2147483648 2147483647 9999");
}

// The whole block is compared, tabs and closing rule included, so a change to a label or to the
// alignment shows here. The salary 950.5 appears with two decimals.
TEST(MostraDipendente, PrintsTheDisplayBlock) {
    FlussoInMemoria out;
    MostraDipendente(out, Dipendente{120, "Bianchi", "Anna", 950.5f, 8});
    EXPECT_EQ(out.str(),
              "\tCodice:\t\t120\n"
              "\tCognome:\tBianchi\n"
              "\tNome:\t\tAnna\n"
              "\tStipendio:\t950.50\n"
              "\tLivello:\t8\n"
              "\t---------------------------------------------------------\n");
}

TEST(MostraDipendente, ControlBytesInANameShowAsQuestionMarksTabsAsTheyAre) {
    FlussoInMemoria out;
    // The length 6 is given because the text holds a zero byte: built from the bare literal, the
    // string would end at "A\tB" and the bytes after it would go untested.
    MostraDipendente(out, Dipendente{1, "\x1b[2J\x1b]0;x\x07Rossi\r",
                                     std::string("A\tB\0\x7f\x08", 6), 900.0f, 6});
    // Only the control byte is replaced, not the sequence it opens: ESC becomes a question mark
    // and "[2J" stays as harmless text.
    EXPECT_EQ(out.str(),
              "\tCodice:\t\t1\n"
              "\tCognome:\t?[2J?]0;x?Rossi?\n"
              "\tNome:\t\tA\tB???\n"
              "\tStipendio:\t900.00\n"
              "\tLivello:\t6\n"
              "\t---------------------------------------------------------\n");
}

TEST(MostraDipendente, C1ControlsAndBytesOfNoCharacterShowAsQuestionMarksAccentsAsTheyAre) {
    FlussoInMemoria out;
    // C2 9B is one character of two bytes and shows as one question mark, while FF and E9 belong
    // to no character and show as one each. The literal is split so that the "2" does not become
    // part of the hex escape.
    MostraDipendente(out, Dipendente{1,
                                     "Ro\xC2\x9B"
                                     "2Jssi\xC2\x85",
                                     "Nicol\xC3\xB2 \xFF\xE9", 900.0f, 6});
    EXPECT_EQ(out.str(),
              "\tCodice:\t\t1\n"
              "\tCognome:\tRo?2Jssi?\n"
              "\tNome:\t\tNicol\xC3\xB2 ??\n"
              "\tStipendio:\t900.00\n"
              "\tLivello:\t6\n"
              "\t---------------------------------------------------------\n");
}

// ---- text as a screen gets it ----

struct CasoVisibile {
    // Names the test, so it follows the same rule as in CasoRiga: unique, with letters, digits and
    // underscores.
    const char* nome;
    std::string testo;
    std::string visibile;
};

class VisibileTest : public ::testing::TestWithParam<CasoVisibile> {};

// The number of question marks matters as much as their place: a valid character that must be
// hidden gives one, however many bytes it has, while bytes that form no character give one apiece.
TEST_P(VisibileTest, EachControlAndEachByteOfNoCharacterIsOneQuestionMark) {
    EXPECT_EQ(Visibile(GetParam().testo), GetParam().visibile);
}

// Nine bytes of overlong forms (2 + 3 + 4) give nine question marks; a surrogate and a value past
// U+10FFFF give 3 + 4. The eleven direction and line characters, though three bytes long, give
// just eleven. Tab is the one control kept. The lengths passed to std::string count the zero byte
// inside the literal.
INSTANTIATE_TEST_SUITE_P(
    Testi, VisibileTest,
    ::testing::Values(
        CasoVisibile{"ascii", "Rossi Mario", "Rossi Mario"},
        CasoVisibile{"c0_and_del_tab_kept", std::string("a\x1b\x07\r\n\0\x7f\tb", 9), "a??????\tb"},
        CasoVisibile{"c1_each_one",
                     "a\xC2\x80\xC2\x9B\xC2\x9F"
                     "b",
                     "a???b"},
        CasoVisibile{"just_past_c1_shown", "\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
        CasoVisibile{"two_three_and_four_bytes", "\xC3\xB2\xE2\x82\xAC\xF0\x9F\x98\x80",
                     "\xC3\xB2\xE2\x82\xAC\xF0\x9F\x98\x80"},
        CasoVisibile{"latin1_bytes",
                     "Mar\xED"
                     "a \xE0",
                     "Mar?a ?"},
        CasoVisibile{"a_lone_continuation_byte",
                     "a\x80"
                     "b",
                     "a?b"},
        CasoVisibile{"overlong_forms", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", "?????????"},
        CasoVisibile{"surrogate_and_past_u10ffff", "\xED\xA0\x80\xF4\x90\x80\x80", "???????"},
        CasoVisibile{"a_character_cut_at_the_end", "ab\xE2\x82", "ab??"},
        CasoVisibile{"direction_changes_and_line_separators_each_one",
                     "a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
                     "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9\xE2\x80\xA8\xE2\x80\xA9"
                     "b",
                     "a???????????b"},
        // Their neighbours, and the joiners that scripts need, are shown.
        CasoVisibile{"just_past_them_shown",
                     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xE2\x80\x8C",
                     "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8D\xE2\x80\x8C"}),
    [](const auto& info) { return std::string(info.param.nome); });

// The second argument decides about tabs alone; left out, as in the table above, it keeps them.
TEST(Visibile, WithoutTabsATabIsAQuestionMarkToo) {
    EXPECT_EQ(Visibile("a\tb", false), "a?b");
}

// The limit is in bytes, not in characters, and the expected start may be shorter than it by up to
// three bytes.
struct CasoInizio {
    const char* nome;
    std::string testo;
    std::size_t massimo;
    std::string inizio;
};

class InizioUtf8Test : public ::testing::TestWithParam<CasoInizio> {};

TEST_P(InizioUtf8Test, NeverCutsInsideACharacter) {
    EXPECT_EQ(InizioUtf8(GetParam().testo, GetParam().massimo), GetParam().inizio);
}

const std::string O = "\xC3\xB2";                // two bytes
const std::string EURO = "\xE2\x82\xAC";         // three
const std::string SORRISO = "\xF0\x9F\x98\x80";  // four

// With "ab", "ò" and a limit of 3, the cut falls after the first byte of "ò", so only "ab" is
// left; a limit of 4 keeps the character whole. Continuation bytes with no leading byte are cut
// just at the limit, as there is no character to spare. In the last row the byte past the cut is a
// continuation byte, yet the euro before it is complete and must stay: looking at that byte alone
// would wrongly drop it.
INSTANTIATE_TEST_SUITE_P(
    Tagli, InizioUtf8Test,
    ::testing::Values(CasoInizio{"short_enough", "abc", 3, "abc"},
                      CasoInizio{"ascii_cut", "abcdef", 4, "abcd"},
                      CasoInizio{"two_bytes_whole", "ab" + O + "c", 4, "ab" + O},
                      CasoInizio{"two_bytes_cut_after_the_first", "ab" + O + "c", 3, "ab"},
                      CasoInizio{"three_bytes_cut_after_one", "a" + EURO + "b", 2, "a"},
                      CasoInizio{"three_bytes_cut_after_two", "a" + EURO + "b", 3, "a"},
                      CasoInizio{"three_bytes_whole", "a" + EURO + "b", 4, "a" + EURO},
                      CasoInizio{"four_bytes_cut_after_one", "a" + SORRISO, 2, "a"},
                      CasoInizio{"four_bytes_cut_after_three", "a" + SORRISO + "b", 4, "a"},
                      CasoInizio{"four_bytes_whole", "a" + SORRISO + "b", 5, "a" + SORRISO},
                      CasoInizio{"bytes_of_no_character_cut_anywhere", "ab\x80\x80\x80\x80\x80", 4,
                                 "ab\x80\x80"},
                      CasoInizio{"a_stray_byte_at_the_cut_keeps_the_whole_character_before",
                                 "a" + O + "\x80\x80", 4, "a" + O + "\x80"},
                      CasoInizio{"a_stray_byte_just_past_the_cut_after_a_whole_character",
                                 "a" + EURO + "\x80", 4, "a" + EURO}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- the reader ----

using Righe = std::vector<std::pair<std::string, std::string>>;  // text and break

// Every line of `contenuto`, each long line put together from its pieces.
Righe LeggiTutto(const std::string& contenuto, std::string* bom = nullptr) {
    // Comes before the file is written, because FILE_DIPENDENTI is used without joining it to a
    // folder.
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, contenuto);
    LettoreRegistro lettore;
    // Apri returns 0 or an errno value, so a failure here prints its reason as a number.
    EXPECT_EQ(lettore.Apri(FILE_DIPENDENTI), 0);
    Righe righe;
    Riga riga;
    while (lettore.Prossima(riga)) {
        // The line's text is copied into a string of its own, because more reading follows before
        // the line is complete.
        std::string testo(riga.testo);
        std::string_view pezzo;
        if (!riga.intera) {
            // A line may come in pieces only when it does not fit, so its first part has to fill
            // the view exactly. ProssimoPezzo then gives the rest until it returns false.
            EXPECT_EQ(riga.testo.size(), LettoreRegistro::VISTA);
            while (lettore.ProssimoPezzo(riga, pezzo)) testo += pezzo;
        }
        // The break is read after the pieces: it stands at the end of the line, and a long line's
        // end is reached only by the last call of ProssimoPezzo, which gets `riga` too.
        righe.emplace_back(testo, riga.a_capo);
    }
    // Prossima returning false could also mean a failed read; this tells a true end of file from
    // one.
    EXPECT_EQ(lettore.ErroreLettura(), 0);
    if (bom != nullptr) *bom = lettore.Bom();
    return righe;
}

struct CasoLettura {
    const char* nome;
    std::string contenuto;
    // The expected text and break of each line; the break is empty for a last line that has none.
    Righe righe;
};

class LetturaTest : public ::testing::TestWithParam<CasoLettura> {};

TEST_P(LetturaTest, GivesEachLineWithItsOwnBreak) {
    EXPECT_EQ(LeggiTutto(GetParam().contenuto), GetParam().righe);
}

// Has to stay longer than LettoreRegistro::VISTA, or the row built on it would no longer pass
// through ProssimoPezzo.
const std::string LUNGA(200'000, 'x');

// In "mixed", CR followed by CR LF ends one line and then an empty one, and LF followed by CR is
// two breaks, not one. A break at the end of the file opens no further line. With VISTA - 1
// letters, CR is the last byte in the view and LF the first beyond it: they must still come back
// as one break. With VISTA letters the text fills the view and the whole break lies past it.
INSTANTIATE_TEST_SUITE_P(
    Righe, LetturaTest,
    ::testing::Values(
        CasoLettura{"zero_bytes", "", {}}, CasoLettura{"one_line_no_break", "1|a", {{"1|a", ""}}},
        CasoLettura{"lf", "1|a\n2|b", {{"1|a", "\n"}, {"2|b", ""}}},
        CasoLettura{"lf_at_the_end", "1|a\n2|b\n", {{"1|a", "\n"}, {"2|b", "\n"}}},
        CasoLettura{"cr_lf", "1|a\r\n2|b\r\n", {{"1|a", "\r\n"}, {"2|b", "\r\n"}}},
        CasoLettura{"cr_alone", "1|a\r2|b\r3|c", {{"1|a", "\r"}, {"2|b", "\r"}, {"3|c", ""}}},
        CasoLettura{"cr_at_the_end", "1|a\r", {{"1|a", "\r"}}},
        CasoLettura{"mixed",
                    "1|a\r\r\n2|b\n\r3",
                    {{"1|a", "\r"}, {"", "\r\n"}, {"2|b", "\n"}, {"", "\r"}, {"3", ""}}},
        CasoLettura{"empty_lines", "\n\n", {{"", "\n"}, {"", "\n"}}},
        CasoLettura{"longer_than_the_view",
                    "1|" + LUNGA + "\r\n5|b\n3|" + LUNGA + "\r" + LUNGA,
                    {{"1|" + LUNGA, "\r\n"}, {"5|b", "\n"}, {"3|" + LUNGA, "\r"}, {LUNGA, ""}}},
        CasoLettura{"cr_lf_split_at_the_views_end",
                    std::string(LettoreRegistro::VISTA - 1, 'y') + "\r\n" + "2|b",
                    {{std::string(LettoreRegistro::VISTA - 1, 'y'), "\r\n"}, {"2|b", ""}}},
        CasoLettura{"break_just_past_the_view",
                    std::string(LettoreRegistro::VISTA, 'y') + "\r\n" + "2|b",
                    {{std::string(LettoreRegistro::VISTA, 'y'), "\r\n"}, {"2|b", ""}}}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(LettoreRegistro, ManyLinesAcrossBufferRefills) {
    std::string contenuto;
    Righe attese;
    // The numbers grow from one digit to six, so line lengths vary and breaks meet the ends of the
    // buffer at different places. The text passes half a megabyte.
    for (int i = 0; i < 20000; ++i) {
        const std::string testo =
            std::to_string(i) + "|Cognome" + std::to_string(i * 7) + "|N|1000.00|6";
        const std::string a_capo = i == 19999 ? "" : (i % 3 == 0 ? "\r\n" : i % 7 ? "\n" : "\r");
        contenuto += testo + a_capo;
        attese.emplace_back(testo, a_capo);
    }
    EXPECT_EQ(LeggiTutto(contenuto), attese);
}

TEST(LettoreRegistro, AByteOrderMarkIsNoPartOfTheFirstLine) {
    std::string bom;
    EXPECT_EQ(LeggiTutto("\xEF\xBB\xBF"
                         "100|a\n200|b",
                         &bom),
              (Righe{{"100|a", "\n"}, {"200|b", ""}}));
    EXPECT_EQ(bom, "\xEF\xBB\xBF");
    // A file holding only the mark has no lines at all, not one empty line, and the mark is still
    // reported.
    EXPECT_EQ(LeggiTutto("\xEF\xBB\xBF", &bom), Righe{});
    EXPECT_EQ(bom, "\xEF\xBB\xBF");
    // Two of the three bytes are no mark, so they stay in the text of the first line.
    EXPECT_EQ(LeggiTutto("\xEF\xBB"
                         "1|a",
                         &bom),
              (Righe{{"\xEF\xBB"
                      "1|a",
                      ""}}));
    // `bom` still held the mark of the call before, so the empty value shows that the reader
    // reports the absence too.
    EXPECT_EQ(bom, "");
}

TEST(LettoreRegistro, RefusesWhatIsNoReadableFile) {
    CartellaTemporanea cartella;
    LettoreRegistro lettore;
    EXPECT_EQ(lettore.Apri(FILE_DIPENDENTI), ENOENT);
    // On POSIX systems a folder can be opened for reading and fails only when read, so Apri has to
    // find it out by itself. The same reader is used again after its first refusal.
    ASSERT_TRUE(std::filesystem::create_directory(FILE_DIPENDENTI));
    EXPECT_EQ(lettore.Apri(FILE_DIPENDENTI), EISDIR);
}

}  // namespace
