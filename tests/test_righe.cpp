// Register lines: splitting, conversions, formatting, the display block and
// the streaming reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <vector>

#include "dipendente.hpp"
#include "supporto.hpp"

namespace {

struct CasoRiga {
    const char* nome;
    std::string riga;
    std::int32_t codice;
    std::string cognome;
    std::string nome_dip;
    float stipendio;
    std::int32_t livello;
};

class DividiRigaTest : public ::testing::TestWithParam<CasoRiga> {};

TEST_P(DividiRigaTest, TakesTheLineApart) {
    const CasoRiga& c = GetParam();
    Dipendente d;
    d.Cognome = "left over";
    DividiRiga(c.riga, d);
    EXPECT_EQ(d.Codice, c.codice);
    EXPECT_EQ(d.Cognome, c.cognome);
    EXPECT_EQ(d.Nome, c.nome_dip);
    EXPECT_EQ(d.Stipendio, c.stipendio);
    EXPECT_EQ(d.Livello, c.livello);
    EXPECT_EQ(CodiceDellaRiga(c.riga), c.codice);
}

const std::string cinquanta(50, 'L');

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
        CasoRiga{"consecutive_separators", "||5|||Verdi||Luca|1100.00||8|", 5, "Verdi", "Luca",
                 1100.0f, 8},
        CasoRiga{"no_digits_is_code_0", "abc|Neri|Paolo|1000.00|6", 0, "Neri", "Paolo", 1000.0f, 6},
        CasoRiga{"empty_line", "", 0, "", "", 0.0f, 0},
        CasoRiga{"blanks_and_sign_before_code", "  -3x|A|B|1e3|7.9", -3, "A", "B", 1000.0f, 7},
        CasoRiga{"code_beyond_32_bits_clamped", "99999999999|A|B|900|6", 2147483647, "A", "B",
                 900.0f, 6},
        CasoRiga{"nan_is_no_salary", "3|A|B|nan|6", 3, "A", "B", 0.0f, 6}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- the code of a line, and the code sought ----

// Lines of every form a register may hold in its first field: the usual
// form and what may follow its digits, zeros, what may come first, long runs
// of digits.
std::vector<std::string> RigheDeiCodici() {
    std::vector<std::string> righe;
    for (const auto& gruppo : std::vector<std::vector<std::string>>{
             {"7", "7|a", "70|a", "2|Rossi|Mario|1000.00|6", "20|x", "200|x", "2000", "9999|x",
              "99999|x", "7a|b", "7 |b", "7\r"},
             {"", "0", "00", "07|a", "007", "-0|x"},
             {"+7|b", "-7|b", " 7|b", "\t7|b", "|7|b", "||7|b", "|", "abc|7"},
             {"123456789|x", "1234567890|x", "999999999", "1000000000", "2147483647",
              "2147483648|x", "99999999999|x", "-2147483648", "-2147483649"}}) {
        righe.insert(righe.end(), gruppo.begin(), gruppo.end());
    }
    return righe;
}

TEST(CodiceDellaRiga, TheQuickWayAgreesWithTheGeneralOne) {
    for (const std::string& riga : RigheDeiCodici()) {
        EXPECT_EQ(CodiceDellaRiga(riga), dettaglio::CodiceDiQualunqueRiga(riga)) << riga;
    }
    EXPECT_EQ(CodiceDellaRiga("123456789|x"), 123456789);
    EXPECT_EQ(CodiceDellaRiga("1234567890|x"), 1234567890);
    EXPECT_EQ(CodiceDellaRiga("99999999999|x"), 2147483647);
}

TEST(CodiceCercato, TellsWhatComparingTheLinesCodeWould) {
    const std::vector<std::int32_t> codici = {
        0,         1,         2,          7,          20,         70, 200, 2000,     9999,
        123456789, 999999999, 1000000000, 1234567890, 2147483647, -1, -7,  INT32_MIN};
    for (const std::int32_t codice : codici) {
        const CodiceCercato cercato(codice);
        for (const std::string& riga : RigheDeiCodici()) {
            EXPECT_EQ(cercato.EDellaRiga(riga), CodiceDellaRiga(riga) == codice)
                << "code " << codice << ", line \"" << riga << "\"";
            if (cercato.EsclusaDa(riga)) {
                EXPECT_NE(CodiceDellaRiga(riga), codice) << "code " << codice << ", line " << riga;
            }
        }
    }
    // What may follow the start of a line counts only up to its code's end.
    EXPECT_TRUE(CodiceCercato(200).EsclusaDa("3|a\n200|b"));
    EXPECT_TRUE(CodiceCercato(200).EsclusaDa("20|a"));
    EXPECT_TRUE(CodiceCercato(200).EsclusaDa("2\n200|b"));
    EXPECT_TRUE(CodiceCercato(200).EsclusaDa("2001"));
    EXPECT_FALSE(CodiceCercato(200).EsclusaDa("200|a\n3|b"));
    EXPECT_FALSE(CodiceCercato(200).EsclusaDa("200\r\n3|b"));
    EXPECT_FALSE(CodiceCercato(200).EsclusaDa("0200|a"));  // the general way tells
    EXPECT_FALSE(CodiceCercato(200).EsclusaDa("|200"));
    EXPECT_FALSE(CodiceCercato(200).EsclusaDa(""));
    EXPECT_TRUE(CodiceCercato(0).EsclusaDa("1"));
    EXPECT_FALSE(CodiceCercato(2147483647).EsclusaDa("99"));  // "99999999999" is clamped to it
}

struct CasoIntero {
    const char* testo;
    Conversione esito;
    std::int32_t valore;
    std::size_t usati;
};

class ConvertiInteroTest : public ::testing::TestWithParam<CasoIntero> {};

TEST_P(ConvertiInteroTest, ReadsSignAndDigits) {
    const CasoIntero& c = GetParam();
    std::int32_t valore = -77;
    std::size_t usati = 99;
    EXPECT_EQ(ConvertiIntero(c.testo, valore, usati), c.esito);
    if (c.esito != Conversione::NessunaCifra) {
        EXPECT_EQ(valore, c.valore);
    }
    EXPECT_EQ(usati, c.usati);
}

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
    if (c.esito == Conversione::Ok) {
        EXPECT_EQ(valore, c.valore);
    }
    EXPECT_EQ(usati, c.usati);
}

INSTANTIATE_TEST_SUITE_P(Decimali, ConvertiDecimaleTest,
                         ::testing::Values(CasoDecimale{"950,50", Conversione::Ok, 950.0f, 3},
                                           CasoDecimale{"1e3", Conversione::Ok, 1000.0f, 3},
                                           CasoDecimale{"1200.00001", Conversione::Ok, 1200.0f, 10},
                                           CasoDecimale{"899.99", Conversione::Ok, 899.99f, 6},
                                           CasoDecimale{"+.5", Conversione::Ok, 0.5f, 3},
                                           CasoDecimale{"5.", Conversione::Ok, 5.0f, 2},
                                           CasoDecimale{"-12.5E-1x", Conversione::Ok, -1.25f, 8},
                                           CasoDecimale{"7e", Conversione::Ok, 7.0f, 1},
                                           CasoDecimale{"1e99", Conversione::FuoriIntervallo, 0, 4},
                                           CasoDecimale{".", Conversione::NessunaCifra, 0, 0},
                                           CasoDecimale{"nan", Conversione::NessunaCifra, 0, 0},
                                           CasoDecimale{"inf", Conversione::NessunaCifra, 0, 0},
                                           CasoDecimale{"-inf", Conversione::NessunaCifra, 0, 0},
                                           CasoDecimale{"0x1p3", Conversione::Ok, 0.0f, 1}));

TEST(FormattaDipendente, WritesTheRegisterForm) {
    std::array<char, MAX_LEN_LINEA> buf;
    Dipendente d{7, "Rossi", "Mario", 1000.0f, 6};
    EXPECT_EQ(FormattaDipendente(d, buf), "7|Rossi|Mario|1000.00|6");
    d = {9999, " A  b ", "C", 900.0f, 9};
    EXPECT_EQ(FormattaDipendente(d, buf), "9999| A  b |C|900.00|9");
    d = {0, std::string(50, 'x'), std::string(50, 'y'), 1199.99f, 7};
    EXPECT_EQ(FormattaDipendente(d, buf),
              "0|" + std::string(50, 'x') + "|" + std::string(50, 'y') + "|1199.99|7");
}

TEST(MostraDipendente, PrintsTheDisplayBlock) {
    std::ostringstream out;
    MostraDipendente(out, Dipendente{120, "Bianchi", "Anna", 950.5f, 8});
    EXPECT_EQ(out.str(),
              "\tCodice:\t\t120\n"
              "\tCognome:\tBianchi\n"
              "\tNome:\t\tAnna\n"
              "\tStipendio:\t950.50\n"
              "\tLivello:\t8\n"
              "\t---------------------------------------------------------\n");
}

// ---- the streaming reader ----

std::vector<std::pair<std::string, std::string>> LeggiTutto(const std::string& contenuto) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, contenuto);
    LettoreRegistro lettore;
    EXPECT_TRUE(lettore.Apri(FILE_DIPENDENTI));
    std::vector<std::pair<std::string, std::string>> righe;
    Riga riga;
    while (lettore.Prossima(riga)) righe.emplace_back(riga.testo, riga.a_capo);
    EXPECT_EQ(lettore.ErroreLettura(), 0);
    return righe;
}

using Righe = std::vector<std::pair<std::string, std::string>>;

TEST(LettoreRegistro, GivesEachLineWithItsOwnLineBreak) {
    EXPECT_EQ(LeggiTutto(""), Righe{});
    EXPECT_EQ(LeggiTutto("1|a"), (Righe{{"1|a", ""}}));
    EXPECT_EQ(LeggiTutto("1|a\n2|b"), (Righe{{"1|a", "\n"}, {"2|b", ""}}));
    EXPECT_EQ(LeggiTutto("1|a\n2|b\n"), (Righe{{"1|a", "\n"}, {"2|b", "\n"}}));
    EXPECT_EQ(LeggiTutto("1|a\r\n2|b\r\n"), (Righe{{"1|a", "\r\n"}, {"2|b", "\r\n"}}));
    EXPECT_EQ(LeggiTutto("\n\n"), (Righe{{"", "\n"}, {"", "\n"}}));
}

TEST(LettoreRegistro, ReadsLinesLongerThanItsBufferWhole) {
    const std::string lunga(1'000'000, 'x');
    const std::string corta = "5|b";
    EXPECT_EQ(LeggiTutto("1|" + lunga + "\n" + corta + "\n3|" + lunga),
              (Righe{{"1|" + lunga, "\n"}, {corta, "\n"}, {"3|" + lunga, ""}}));
}

TEST(LettoreRegistro, ManyLinesAcrossBufferBoundaries) {
    std::string contenuto;
    Righe attese;
    for (int i = 0; i < 20000; ++i) {
        const std::string testo =
            std::to_string(i) + "|Cognome" + std::to_string(i * 7) + "|N|1000.00|6";
        const std::string a_capo = i == 19999 ? "" : (i % 3 == 0 ? "\r\n" : "\n");
        contenuto += testo + a_capo;
        attese.emplace_back(testo, a_capo);
    }
    EXPECT_EQ(LeggiTutto(contenuto), attese);
}

TEST(LettoreRegistro, LinesWithAnotherCodeComeInRuns) {
    // 20,000 lines over several buffers: codes of one to four digits with
    // every first digit, now and then an odd first field or an empty line,
    // CR LF breaks too.
    std::string contenuto;
    std::vector<std::pair<std::string, std::string>> righe;  // text and line break
    for (int i = 0; i < 20000; ++i) {
        std::string testo = std::to_string((i * 7919) % 10000 / (1 + i % 4 * 10)) + "|C|N|900.00|6";
        if (i % 97 == 0) testo = i % 2 ? "" : " 2|odd";
        righe.emplace_back(testo, i == 19999 ? "" : i % 3 == 0 ? "\r\n" : "\n");
        contenuto += righe.back().first + righe.back().second;
    }
    for (const std::int32_t codice : {2, 20, 0, 9999}) {
        CartellaTemporanea cartella;
        ScriviFile(FILE_DIPENDENTI, contenuto);
        const CodiceCercato cercato(codice);
        LettoreRegistro lettore;
        ASSERT_TRUE(lettore.Apri(FILE_DIPENDENTI));
        std::size_t prossima = 0;   // index of the next line of `righe`
        std::size_t in_gruppo = 0;  // lines that came with others
        Riga riga;
        while (lettore.Prossima(riga, cercato)) {
            // One line, or a run of lines with another code, as in the file.
            ASSERT_LT(prossima, righe.size());
            std::string attesa = righe[prossima].first;
            std::size_t ultima = prossima;
            while (attesa.size() < riga.testo.size() && ultima + 1 < righe.size()) {
                ASSERT_TRUE(cercato.EsclusaDa(righe[ultima].first));
                attesa += righe[ultima].second + righe[ultima + 1].first;
                ++ultima;
            }
            if (ultima > prossima) {
                EXPECT_TRUE(cercato.EsclusaDa(righe[ultima].first)) << righe[ultima].first;
                in_gruppo += ultima - prossima + 1;
            }
            EXPECT_EQ(riga.testo, attesa);
            EXPECT_EQ(riga.a_capo, righe[ultima].second);
            prossima = ultima + 1;
        }
        EXPECT_EQ(lettore.ErroreLettura(), 0);
        EXPECT_EQ(prossima, righe.size()) << "code " << codice;
        EXPECT_GT(in_gruppo, righe.size() / 2) << "code " << codice;
    }
}

TEST(LettoreRegistro, RefusesWhatIsNoReadableFile) {
    CartellaTemporanea cartella;
    LettoreRegistro lettore;
    EXPECT_FALSE(lettore.Apri(FILE_DIPENDENTI));  // missing
    ASSERT_TRUE(std::filesystem::create_directory(FILE_DIPENDENTI));
    EXPECT_FALSE(lettore.Apri(FILE_DIPENDENTI));  // a folder
}

}  // namespace
