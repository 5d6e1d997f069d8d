// The register as a spreadsheet reads and writes it: a field quoted when it
// must be, the names a sheet would take for a formula, the salary's forms,
// the rows of a file as a sheet saves them; and text as a search folds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "csv.hpp"
#include "dipendente.hpp"
#include "piattaforma.hpp"
#include "supporto.hpp"
#include "testo.hpp"

namespace {

struct CasoStipendio {
    const char* campo;
    bool valido;
    const char* come_il_registro;  // "%4.2f" of the value, when valid
};

class StipendioTest : public ::testing::TestWithParam<CasoStipendio> {};

TEST_P(StipendioTest, TheFormsASheetWritesAndNoOther) {
    const CasoStipendio& c = GetParam();
    float s = 0;
    EXPECT_EQ(LeggiStipendio(c.campo, s), c.valido) << c.campo;
    if (c.valido) {
        char buf[64];
        EXPECT_EQ(std::string(FormattaStipendio(s, buf)), c.come_il_registro) << c.campo;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Csv, StipendioTest,
    ::testing::Values(
        CasoStipendio{"1150,50", true, "1150.50"}, CasoStipendio{"1150,5", true, "1150.50"},
        CasoStipendio{"1150.50", true, "1150.50"}, CasoStipendio{"1150", true, "1150.00"},
        CasoStipendio{"1.150,50", true, "1150.50"},
        CasoStipendio{"1.150", false, ""},  // no comma: a dot, three decimals
        CasoStipendio{"1150,50 \xE2\x82\xAC", true, "1150.50"},
        CasoStipendio{"\xE2\x82\xAC 1.150,50", true, "1150.50"},
        CasoStipendio{"\xE2\x82\xAC\xC2\xA0"
                      "950",
                      true, "950.00"},
        CasoStipendio{"  900,00\t", true, "900.00"},
        CasoStipendio{"11.50,00", false, ""},  // a group of two digits
        CasoStipendio{"1.1500,00", false, ""},
        CasoStipendio{"1 150,50", false, ""},  // a space among the digits
        CasoStipendio{"1150,505", false, ""},  // three decimals
        CasoStipendio{"1150.505", false, ""}, CasoStipendio{"1150,", false, ""},
        CasoStipendio{",50", false, ""}, CasoStipendio{"1150,50,1", false, ""},
        CasoStipendio{"-1150", false, ""}, CasoStipendio{"1e3", false, ""},
        CasoStipendio{"\xE2\x82\xAC", false, ""},
        CasoStipendio{"1150 \xE2\x82\xAC \xE2\x82\xAC", false, ""}, CasoStipendio{"", false, ""}),
    [](const auto& info) { return "n" + std::to_string(info.index); });

// A name's field: quoted when it must be (";" and "," alike: LibreOffice
// takes either for a separator unless told otherwise), its quotes doubled; one "'" more
// before a name that a sheet would run as a formula, or whose apostrophe it
// would eat; and a field that needs no quotes read back from the sheet
// gives the name.
TEST(Csv, ANameComesBackFromTheSheetByteForByte) {
    struct Caso {
        const char* nome;
        const char* campo;
    };
    for (const Caso& c :
         {Caso{"Rossi", "Rossi"}, Caso{"De Luca", "De Luca"}, Caso{"", ""},
          Caso{"=SOMMA(A1)", "'=SOMMA(A1)"}, Caso{"+39", "'+39"}, Caso{"-x", "'-x"},
          Caso{"@a", "'@a"}, Caso{"'Nzerillo", "''Nzerillo"}, Caso{"''", "'''"},
          Caso{"'=", "''="}, Caso{"O'Brien", "O'Brien"}, Caso{"'", "''"},
          Caso{"= x", "'= x"}}) {
        std::string campo = "x;";
        AggiungiNomeCsv(campo, c.nome);
        EXPECT_EQ(campo, std::string("x;") + c.campo) << c.nome;
        EXPECT_EQ(NomeDaFoglio(c.campo), c.nome) << c.nome;
    }
    for (const Caso& c :
         {Caso{"a;b", "\"a;b\""}, Caso{"a,b", "\"a,b\""}, Caso{"O\"Neil", "\"O\"\"Neil\""}, Caso{" lead", "\" lead\""},
          Caso{"tail ", "\"tail \""}, Caso{"a\nb", "\"a\nb\""}, Caso{"a\rb", "\"a\rb\""},
          Caso{"=a;b", "\"'=a;b\""}, Caso{"- x ", "\"'- x \""},
          Caso{"'\"", "\"''\"\"\""}}) {
        std::string campo;
        AggiungiNomeCsv(campo, c.nome);
        EXPECT_EQ(campo, c.campo) << c.nome;
    }
    // What a sheet saves of them, the mark of a text gone: "=x" and
    // "'Nzerillo" as shown.
    EXPECT_EQ(NomeDaFoglio("=x"), "=x");
    EXPECT_EQ(NomeDaFoglio("'Nzerillo"), "'Nzerillo");
    char buf[64];
    EXPECT_EQ(StipendioPerFoglio(1150.5f, buf), "1150,50");
}

TEST(Testo, ASearchFoldsCaseAndAccents) {
    struct Caso {
        const char* testo;
        const char* piegato;
    };
    for (const Caso& c :
         {Caso{"Bianchi", "bianchi"}, Caso{"CANTÙ", "cantu"}, Caso{"Cantù", "cantu"},
          Caso{"Nicolò", "nicolo"}, Caso{"NICOLÒ", "nicolo"},
          Caso{"Nicolo\xCC\x80", "nicolo"},  // a combining grave accent
          Caso{"àèéìíòóùú", "aeeiioouu"}, Caso{"ÀÈÉÌÍÒÓÙÚ", "aeeiioouu"}, Caso{"Çaño", "cano"},
          Caso{"Æsir", "Æsir"}, Caso{"M\xE0rio", "m\xE0rio"}}) {  // a byte of no character stays
        EXPECT_EQ(Piegato(c.testo), c.piegato) << c.testo;
    }
    EXPECT_EQ(Caratteri("Nicolò"), 6u);
    EXPECT_EQ(Quantita(1, "riga", "righe"), "1 riga");
    EXPECT_EQ(Quantita(0, "riga", "righe"), "0 righe");
}

// The file's reads, each of one byte: where a pipe or a network file system
// cuts them makes no difference to the rows.
struct UnByteAllaVolta : piattaforma::ChiamateDiSistema {
    long Leggi(piattaforma::Descrittore fd, char* buf, std::size_t n) override {
        return ChiamateDiSistema::Leggi(fd, buf, std::min<std::size_t>(n, 1));
    }
};

// The rows of a file as LettoreCsv gives them: fields and the line each row
// starts on.
std::vector<RigaCsv> Righe(const std::string& contenuto, char& separatore, bool a_un_byte) {
    ScriviFile("file.csv", contenuto);
    UnByteAllaVolta un_byte;
    std::optional<piattaforma::SostituzioneChiamate> letture;
    if (a_un_byte) letture.emplace(un_byte);
    piattaforma::Identita id;
    const piattaforma::Descrittore fd = piattaforma::Sistema().ApriLettura("file.csv", id);
    EXPECT_NE(fd, piattaforma::NESSUN_FILE);
    std::vector<RigaCsv> righe;
    {
        LettoreCsv csv(fd);
        separatore = csv.Separatore();
        RigaCsv r;
        while (csv.Prossima(r)) righe.push_back(r);
        EXPECT_EQ(csv.ErroreLettura(), 0);
    }
    piattaforma::Sistema().Chiudi(fd);
    return righe;
}

class RigheCsvTest : public ::testing::TestWithParam<bool> {};

// The parameter: the file read a byte at a time.
TEST_P(RigheCsvTest, RowsAsASheetSavesThem) {
    CartellaTemporanea cartella;
    char separatore = 0;
    auto r = Righe(
        "\xEF\xBB\xBF"
        "Codice;Cognome\r\n1;\"a;\"\"b\"\"\"\r\n\r\n;;\r\n2;\"x\r\ny\"\r\n3;z",
        separatore, GetParam());
    EXPECT_EQ(separatore, ';');
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].campi, (std::vector<std::string>{"Codice", "Cognome"}));
    EXPECT_EQ(r[1].campi, (std::vector<std::string>{"1", "a;\"b\""}));
    EXPECT_TRUE(r[2].Vuota());
    EXPECT_TRUE(r[3].Vuota());
    EXPECT_EQ(r[4].campi, (std::vector<std::string>{"2", "x\r\ny"}));
    EXPECT_EQ(r[4].riga, 5);
    EXPECT_EQ(r[5].campi, (std::vector<std::string>{"3", "z"}));
    EXPECT_EQ(r[5].riga, 7);

    r = Righe("Codice,Cognome\n1,\"a,b\"\n2,\" keep \" \n3,\"open", separatore, GetParam());
    EXPECT_EQ(separatore, ',');
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].campi, (std::vector<std::string>{"1", "a,b"}));
    EXPECT_TRUE(r[2].virgolette_fuori_posto);  // text after the closing quote
    EXPECT_TRUE(r[3].virgolette_aperte);
    EXPECT_EQ(r[3].campi[1], "open");
}

INSTANTIATE_TEST_SUITE_P(Csv, RigheCsvTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ByteAtATime" : "Whole"; });

}  // namespace
