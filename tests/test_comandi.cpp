// The commands beside the menu, through the real program: --elenco finds
// employees by name, --esporta carries the register to a spreadsheet and
// --importa brings a sheet's file back, all or nothing, in one change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

// Each test builds a small world in a fresh temporary folder, runs the real program there through
// Esegui or Processo, and compares what it printed, its error text, its exit status and the files
// it left. The listing and import checks are mostly tables: a case struct carries the inputs and
// the expected results, and one parameterised test body runs them all. The export tests feed their
// output back into an import, or into another CSV reader, to show that nothing is lost on the way.
// The last fixture runs two copies at once, so there the order of the steps decides which copy
// holds the register. A register that must stay untouched is mostly checked by its write time as
// well as its bytes, which is why the fingerprint is taken just before the import runs.
const std::string BOM = "\xEF\xBB\xBF";
// The line break is CR LF on every platform, so text built on this header is compared or written
// as it is and never passed through Uscita().
const std::string INTESTAZIONE = "Codice;Cognome;Nome;Stipendio;Livello\r\n";

// The register's file as a test tells it apart: its bytes and when it was
// last written (a file replaced, even by an equal one, is written anew).
struct Impronta {
    // Nothing when the file cannot be read, so a missing file and an empty one give different
    // fingerprints.
    std::optional<std::string> byte;
    // This is what tells a register left alone from one rewritten with the very same bytes, which
    // the comparison of bytes would let through.
    std::filesystem::file_time_type scritto;
    bool operator==(const Impronta& a) const { return byte == a.byte && scritto == a.scritto; }
};

// The overload taking an error code does not throw: for a missing file it gives the smallest time
// value, so two fingerprints of a missing file are equal instead of ending the test.
Impronta ImprontaDi(const std::string& percorso) {
    std::error_code err;
    return {LeggiFile(percorso), std::filesystem::last_write_time(percorso, err)};
}

// ---- --elenco ----

struct CasoElenco {
    // Becomes the last part of the test's name through the lambda in the instantiation, so it may
    // hold only letters, digits and underscores and must differ from the other cases' names.
    const char* nome;
    std::vector<std::string> argomenti;
    // Written with plain "\n"; the test body turns it into the platform's breaks.
    std::string uscita;
    // 0 when at least one employee is listed, 1 when the register was read but nobody matches.
    int stato;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be described by a dump of the object's bytes.
void PrintTo(const CasoElenco& c, std::ostream* os) {
    *os << c.nome;
}

class ComandoElencoTest : public ::testing::TestWithParam<CasoElenco> {};

// Accents composed and combining, a line of no record, one with controls.
const std::string PER_ELENCO = Registro({
    "7|Rossi|Mario|1000.00|6",
    "",
    "12|Cantù|Nicolò|950.5|7",
    "senza codice",
    "130|Bianchi|Anna Maria|1150.50|8",
    "1400|Cantu\xCC\x80|Lu\x1b[2Jca|1200.00|9",
});

// The register is the same for each case and only the arguments change. The temporary folder must
// be built before ScriviFile(), because it becomes the working directory in which the bare file
// name is resolved.
TEST_P(ComandoElencoTest, OneLineAnEmployeeInColumnsThenTheCount) {
    const CasoElenco& c = GetParam();
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", PER_ELENCO);
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, c.argomenti);
    EXPECT_EQ(e.uscita, Uscita(c.uscita));
    // The register holds an empty line and one without a code: the listing passes over both
    // without a word, and the final count leaves them out.
    EXPECT_EQ(e.errori, "");
    EXPECT_EQ(e.stato, c.stato);
}

// The code column stays four wide, while the others are as wide as the widest row listed. With all
// rows shown, "Bianchi" sets the surname column to 7 and "Anna Maria" the name column to 10; with
// "nicolo" alone both shrink to that one row. A combining accent takes no column, so "Cantu" plus
// U+0300 is padded as 5 characters. The escape byte is printed as "?", and 950.5 as 950.50. The
// search folds case and accents: "CANTU" finds both spellings.
INSTANTIATE_TEST_SUITE_P(
    ComandoElenco, ComandoElencoTest,
    ::testing::Values(CasoElenco{"all",
                                 {"--elenco"},
                                 "   7  Rossi    Mario       1000.00  6\n"
                                 "  12  Cantù    Nicolò       950.50  7\n"
                                 " 130  Bianchi  Anna Maria  1150.50  8\n"
                                 "1400  Cantu\xCC\x80    Lu?[2Jca    1200.00  9\n"
                                 "4 dipendenti\n",
                                 0},
                      CasoElenco{"accents_and_case_folded",
                                 {"--elenco", "CANTU"},
                                 "  12  Cantù  Nicolò     950.50  7\n"
                                 "1400  Cantu\xCC\x80  Lu?[2Jca  1200.00  9\n"
                                 "2 dipendenti\n",
                                 0},
                      CasoElenco{"the_first_name_too",
                                 {"--elenco", "nicolo"},
                                 "  12  Cantù  Nicolò  950.50  7\n1 dipendente\n",
                                 0},
                      CasoElenco{"part_of_a_name",
                                 {"--elenco", "maria"},
                                 " 130  Bianchi  Anna Maria  1150.50  8\n1 dipendente\n",
                                 0},
                      CasoElenco{"none", {"--elenco", "Verdi"}, "nessun dipendente\n", 1},
                      CasoElenco{"a_lone_dash_is_a_text", {"--elenco", "-"}, "nessun dipendente\n",
                                 1}),
    [](const auto& info) { return std::string(info.param.nome); });

// Keeps two outcomes apart: a register that cannot be opened is an error with status 2 and nothing
// on standard output, while an empty one is a valid register with no match, status 1. The missing
// case must run first, since the second step creates the file.
TEST(ComandoElenco, AnEmptyOrMissingRegister) {
    CartellaTemporanea cartella;
    Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--elenco"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.uscita, "");
    EXPECT_EQ(e.errori, Uscita("dipendenti: dipendenti.txt: No such file or directory\n"));
    ScriviFile("dipendenti.txt", "");
    e = Esegui(cartella.Percorso(), "", {}, {"--elenco"});
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(e.uscita, Uscita("nessun dipendente\n"));
}

// ---- --esporta ----

// Names a sheet could mistake: accents, separators, quotes, spaces at the
// ends, what looks like a formula, apostrophes.
const std::string STRANI = Registro({
    "1|Cantù|Nicolò|1000.00|6",
    "2|Punto;e virgola|\"Virgolette\"|900.00|7",
    "3| spazi |fine |1200.00|8",
    "4|=SOMMA(A1)|'=x|950.50|9",
    "5|''|'Nzerillo|1000.00|6",
    "6|+39|-|1000.00|6",
    "7|@casa|x|1000.00|6",
});

// Covers the rules for writing a field: one with a separator, a quote or blanks at its ends is
// quoted, and inner quotes are doubled, so "Virgolette" with its own quotes ends up between three
// on each side. A name beginning with "=" gets an apostrophe in front. Salaries always carry two
// decimals, a comma and quotes: 900.5 becomes "900,50".
TEST(Esporta, TheRegisterAsASpreadsheetReadsIt) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt",
               Registro({"1|Cantù|Nicolò|1000.00|6", "2|Punto;e virgola|\"Virgolette\"|900.5|7",
                         "3| spazi |=x|1200.00|8"}));
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--esporta"});
    EXPECT_EQ(e.stato, 0) << e.errori;
    EXPECT_EQ(e.errori, "");
    // Compared without Uscita(): the export has the same bytes, CR LF included, on each platform.
    EXPECT_EQ(e.uscita, BOM + INTESTAZIONE +
                            "1;Cantù;Nicolò;\"1000,00\";6\r\n"
                            "2;\"Punto;e virgola\";\"\"\"Virgolette\"\"\";\"900,50\";7\r\n"
                            "3;\" spazi \";'=x;\"1200,00\";8\r\n");
}

TEST(Esporta, ARegisterWithLinesToMendIsNotExported) {
    CartellaTemporanea cartella;
    struct Caso {
        std::string registro;
        std::string errori;
    };
    // In the first register the repeated code 1 and "x|y" count, giving 2. In the second only the
    // line that is not UTF-8 counts: the salary 1000.5 does not stop an export, so the total is 1
    // and the message turns to the singular.
    for (const Caso& c :
         {Caso{Registro({"1|A|B|1000.00|6", "1|A|B|1000.00|6", "x|y"}),
               "dipendenti: il registro ha 2 righe da correggere: 'dipendenti --controlla' le "
               "elenca\n"},
          Caso{Registro({"1|M\xE0rio|B|1000.00|6", "2|A|B|1000.5|6"}),  // Latin-1; a note
               "dipendenti: il registro ha 1 riga da correggere: 'dipendenti --controlla' la "
               "elenca\n"}}) {
        ScriviFile("dipendenti.txt", c.registro);
        const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--esporta"});
        EXPECT_EQ(e.stato, 1);
        // Nothing may reach standard output on refusal, or a redirected export would hold part of
        // a register.
        EXPECT_EQ(e.uscita, "");
        EXPECT_EQ(e.errori, Uscita(c.errori));
    }
    std::filesystem::remove("dipendenti.txt");
    const Esecuzione manca = Esegui(cartella.Percorso(), "", {}, {"--esporta"});
    EXPECT_EQ(manca.stato, 2);
    EXPECT_EQ(manca.errori, Uscita("dipendenti: dipendenti.txt: No such file or directory\n"));
}

// Every awkward name exported and imported again comes back byte for byte,
// and the register's file is not even written: nothing changed. The same
// with a salary written by hand with one decimal.
TEST(Importa, ExportedAndImportedTheRegisterIsTheSameFile) {
    // The second register shows that salaries are compared by value: 1000.5 leaves as 1000,50,
    // comes back equal, and the file keeps its shorter spelling.
    for (const std::string& registro :
         {STRANI, Registro({"1|Rossi|Mario|1000.5|6", "2|Verdi|Paola|900.00|7"})}) {
        // Built inside the loop, so the second register starts in an empty folder with no files of
        // the first.
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", registro);
        const Esecuzione fuori = Esegui(cartella.Percorso(), "", {}, {"--esporta"});
        ASSERT_EQ(fuori.stato, 0) << fuori.errori;
        ScriviFile("foglio.csv", fuori.uscita);
        // Taken after the export and right before the import, so that a difference can only come
        // from the import.
        const Impronta prima = ImprontaDi("dipendenti.txt");
        const Esecuzione dentro = Esegui(cartella.Percorso(), "", {}, {"--importa", "foglio.csv"});
        EXPECT_EQ(dentro.stato, 0) << dentro.errori;
        // Registro() puts no break after the last line, hence the + 1: the seven lines of STRANI
        // have six breaks. Counting "\n" works for CR LF too.
        const long righe =
            static_cast<long>(std::count(registro.begin(), registro.end(), '\n') + 1);
        EXPECT_EQ(dentro.uscita, Uscita("foglio.csv: " + N(static_cast<int>(righe)) +
                                        " righe, 0 inseriti, 0 aggiornati, " +
                                        N(static_cast<int>(righe)) + " invariati\n"));
        EXPECT_EQ(dentro.errori, "");
        EXPECT_TRUE(ImprontaDi("dipendenti.txt") == prima) << "the register's file was written";
        // The fingerprint above was taken after the export; comparing with the original text shows
        // that the export left the register alone as well.
        EXPECT_EQ(LeggiFile("dipendenti.txt"), registro);
        EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
    }
}

// ---- --importa ----

struct CasoImporta {
    const char* nome;
    // Written byte for byte, so each case chooses its own breaks, separators, BOM and even bytes
    // that are not UTF-8.
    std::string file;                 // the sheet's file, "foglio.csv"
    std::string prima;                // the register before
    // Leaving this empty asks for more than equal bytes: the file must not have been written at
    // all.
    std::optional<std::string> dopo;  // after; nothing: as before
    // The summary line, whose words follow their numbers ("1 riga", "2 righe"); empty when the
    // import is refused.
    std::string uscita;
    // One line for each fault, in the order of the sheet; a single row can give several.
    std::string errori;
    int stato;
};

void PrintTo(const CasoImporta& c, std::ostream* os) {
    *os << c.nome;
}

class ImportaTest : public ::testing::TestWithParam<CasoImporta> {};

// Runs one import and checks both its texts and its effect on disk.
TEST_P(ImportaTest, TheRegisterAndTheTextsAfterwards) {
    const CasoImporta& c = GetParam();
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", c.prima);
    ScriviFile("foglio.csv", c.file);
    // Must come after the register is written and before the program runs, or the comparison below
    // would mean nothing.
    const Impronta prima = ImprontaDi("dipendenti.txt");
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--importa", "foglio.csv"});
    EXPECT_EQ(e.stato, c.stato);
    EXPECT_EQ(e.uscita, Uscita(c.uscita));
    EXPECT_EQ(e.errori, Uscita(c.errori));
    if (c.dopo) {
        EXPECT_EQ(LeggiFile("dipendenti.txt"), *c.dopo);
    } else {
        EXPECT_TRUE(ImprontaDi("dipendenti.txt") == prima) << "the register's file was written";
    }
    // Whether the import succeeds or is refused, its scratch file must be gone.
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

const std::string R100 = "100|Rossi|Mario|1000.00|6";
const std::string R200 = "200|Bianchi|Anna|1200.00|9";
// Codes in ascending order with gaps, so that new records can land before, between and after them.
// The same two lines reversed make a register with one line to mend, which an import refuses.
const std::string DUE = Registro({R100, R200});
// The number that follows counts lines of the file, with the header as 1, not records. A quoted
// field holding a line break takes two of them: the row at 14 ends on 15, so the next fault is
// told at 16.
const std::string ERR = "dipendenti: foglio.csv: riga ";

// Employees absent from the sheet stay: 100 survives the first case, where 50, 150, 300 and 400
// are inserted and 200 is updated. One bad row stops the whole import, though the good rows around
// it are valid. Values too long must be refused rather than cut: "1000", 1020 blanks and "GARBAGE"
// would pass as a salary if its tail were dropped. Messages show at most 60 bytes of such a value,
// yet the surname's length is told in full: 1023 letters and a two-byte one make 1025. A row of
// separators alone is skipped, but text in a ninth field makes it a row.
INSTANTIATE_TEST_SUITE_P(
    Importa, ImportaTest,
    ::testing::Values(
        CasoImporta{"new_codes_to_their_places_a_change_in_its_own",
                    BOM + INTESTAZIONE +
                        "50;Neri;Luca;950,50;7\r\n150;Verdi;Paola;1.000,00 \xE2\x82\xAC;8\r\n"
                        "200;Bianchi;Anna Maria;1200;9\r\n300;Blu;Ugo;1000;6\r\n400;Gialli;Eva;"
                        "\xE2\x82\xAC 999,9;6\r\n",
                    DUE,
                    Registro({"50|Neri|Luca|950.50|7", R100, "150|Verdi|Paola|1000.00|8",
                              "200|Bianchi|Anna Maria|1200.00|9", "300|Blu|Ugo|1000.00|6",
                              "400|Gialli|Eva|999.90|6"}),
                    "foglio.csv: 5 righe, 4 inseriti, 1 aggiornato, 0 invariati\n", "", 0},
        CasoImporta{"commas_lf_no_bom_a_header_in_small_letters_blank_rows_skipped",
                    "codice,cognome,nome,stipendio,livello\n\n100,Rossi,Mario,\"1000,00\",6\n,,,,"
                    "\n150,\"De, Luca\",Ida,1100.5,7\n",
                    DUE, Registro({R100, "150|De, Luca|Ida|1100.50|7", R200}),
                    "foglio.csv: 2 righe, 1 inserito, 0 aggiornati, 1 invariato\n", "", 0},
        CasoImporta{"the_register_breaks_kept_a_new_last_record_after_them",
                    INTESTAZIONE + "300;Blu;Ugo;1000;6\r\n", R100 + "\r\n" + R200 + "\r\n",
                    R100 + "\r\n" + R200 + "\r\n300|Blu|Ugo|1000.00|6",
                    "foglio.csv: 1 riga, 1 inserito, 0 aggiornati, 0 invariati\n", "", 0},
        CasoImporta{"into_an_empty_register", INTESTAZIONE + "2;B;B;900;6\r\n1;A;A;900;6\r\n", "",
                    Registro({"1|A|A|900.00|6", "2|B|B|900.00|6"}),
                    "foglio.csv: 2 righe, 2 inseriti, 0 aggiornati, 0 invariati\n", "", 0},
        CasoImporta{"nothing_but_the_header", INTESTAZIONE, DUE, std::nullopt,
                    "foglio.csv: 0 righe, 0 inseriti, 0 aggiornati, 0 invariati\n", "", 0},
        CasoImporta{
            "a_wrong_header", "Codice;Nome;Cognome;Stipendio;Livello\r\n", DUE, std::nullopt, "",
            ERR + "1: la prima riga deve essere Codice;Cognome;Nome;Stipendio;Livello\n", 1},
        CasoImporta{"no_header", "", DUE, std::nullopt, "",
                    ERR + "1: la prima riga deve essere Codice;Cognome;Nome;Stipendio;Livello\n",
                    1},
        CasoImporta{
            "every_bad_row_told_and_nothing_changed",
            INTESTAZIONE + "1;A;B;1000\r\n" + "2;A;B;1000;6\r\n" + "2;A;B;1000;6\r\n" +
                "10000;A;B;1000;6\r\n" + "3;" + std::string(51, 'x') + ";B;1000;6\r\n" +
                "4;A|B;B;1000;6\r\n" + "5;A;\"B\x01\";1000;6\r\n" + "6;A;B;1200,01;6\r\n" +
                "7;A;B;1000;5\r\n" + "8;M\xE0rio;B;1000;6\r\n" + "-9;A;B;1000;6\r\n" +
                "10;;B;abc;x\r\n" + "11;\"A\r\nB\";C;1000;6\r\n" + "12;\"A\"x;B;1000;6\r\n",
            DUE, std::nullopt, "",
            ERR + "2: non e' un dipendente: 4 campi invece di 5\n" + ERR +
                "4: codice doppio: c'e' gia' alla riga 3\n" + ERR +
                "5: codice fuori dai limiti (da 0 a 9999): 10000\n" + ERR +
                "6: cognome di 51 byte, piu' di 50\n" + ERR +
                "7: cognome con | o un carattere di controllo: A|B\n" + ERR +
                "8: nome con | o un carattere di controllo: B?\n" + ERR +
                "9: stipendio fuori dai limiti (da 900,00 a 1200,00): 1200,01\n" + ERR +
                "10: livello fuori dai limiti (da 6 a 9): 5\n" + ERR +
                "11: non e' UTF-8: salvarlo come \"CSV UTF-8\" (Excel) o \"Unicode (UTF-8)\" "
                "(LibreOffice)\n" +
                ERR + "12: codice non valido: -9\n" + ERR + "13: cognome vuoto\n" + ERR +
                "13: stipendio non valido: abc\n" + ERR + "13: livello non valido: x\n" + ERR +
                "14: cognome con | o un carattere di controllo: A??B\n" + ERR +
                "16: virgolette non chiuse, o testo dopo quelle che chiudono un campo\n",
            1},
        CasoImporta{"fields_longer_than_the_bytes_kept_are_no_values",
                    INTESTAZIONE + std::string(1023, '0') + "5XYZ;A;B;1000" +
                        std::string(1020, ' ') + "GARBAGE;" + std::string(1023, '0') +
                        "8|junk\r\n2;" + std::string(1023, 'a') + "\xC3\xA0;B;1000;6\r\n",
                    DUE, std::nullopt, "",
                    ERR + "2: codice non valido: " + std::string(60, '0') + "\n" + ERR +
                        "2: stipendio non valido: 1000" + std::string(56, ' ') + "\n" + ERR +
                        "2: livello non valido: " + std::string(60, '0') + "\n" + ERR +
                        "3: cognome di 1025 byte, piu' di 50\n",
                    1},
        CasoImporta{"text_past_the_fields_kept_is_a_row", INTESTAZIONE + ";;;;;;;;x\r\n", DUE,
                    std::nullopt, "", ERR + "2: non e' un dipendente: 9 campi invece di 5\n", 1},
        CasoImporta{"a_register_with_lines_to_mend", INTESTAZIONE + "300;Blu;Ugo;1000;6\r\n",
                    Registro({R200, R100}), std::nullopt, "",
                    "dipendenti: il registro ha 1 riga da correggere: 'dipendenti --controlla' "
                    "la elenca\n",
                    1}),
    [](const auto& info) { return std::string(info.param.nome); });

// The steps share one folder and build on each other: the sheet exists before the register, so the
// first failure can only be about the register, and from the second on only the sheet's name is at
// fault.
TEST(Importa, AFileOrARegisterThatCannotBeRead) {
    CartellaTemporanea cartella;
    ScriviFile("foglio.csv", INTESTAZIONE + "300;Blu;Ugo;1000;6\r\n");
    Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--importa", "foglio.csv"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, Uscita("dipendenti: dipendenti.txt: No such file or directory\n"));
    ScriviFile("dipendenti.txt", DUE);
    e = Esegui(cartella.Percorso(), "", {}, {"--importa", "manca.csv"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, Uscita("dipendenti: manca.csv: No such file or directory\n"));
    e = Esegui(cartella.Percorso(), "", {}, {"--importa"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, Uscita("dipendenti: --importa vuole il nome di un file\n"
                               "Usare 'dipendenti --help' per maggiori informazioni.\n"));
    // A lone "-" is a file's name, as any word.
    e = Esegui(cartella.Percorso(), "", {}, {"--importa", "-"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, Uscita("dipendenti: -: No such file or directory\n"));
#ifndef _WIN32
    // Opening a named pipe for reading normally blocks until a writer comes, and here none does:
    // the program has to refuse it instead of waiting.
    ASSERT_EQ(mkfifo("tubo.csv", 0600), 0);
    e = Esegui(cartella.Percorso(), "", {}, {"--importa", "tubo.csv"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, "dipendenti: tubo.csv: non e' un file normale (una pipe, un "
                        "dispositivo...): importare un file salvato\n");
#endif
    // One check for the whole series: none of the failed imports may have touched the register.
    EXPECT_EQ(LeggiFile("dipendenti.txt"), DUE);
}

#ifndef _WIN32
// A change that fails (here the scratch file's writes, under a file-size
// limit) is one line, "dipendenti: " and the menu's text, with status 2; the
// register as it was, no scratch file left.
TEST(Importa, AChangeThatFailsIsToldAndChangesNothing) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", DUE);
    ScriviFile("foglio.csv", INTESTAZIONE + "300;Blu;Ugo;1000;6\r\n");
    Opzioni opz;
    // Both input files are already written by now, so the limit meets only the program's writes,
    // and the scratch file is the first to run into it.
    opz.limite_file = 16;
    const Esecuzione e = Esegui(cartella.Percorso(), "", opz, {"--importa", "foglio.csv"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.uscita, "");
    EXPECT_EQ(e.errori, "dipendenti: ERRORE: Scrittura del file di appoggio "
                        "(dipendenti_appo.txt) non riuscita: File too large\n");
    // The failure comes while the scratch file is being written, so the register itself must still
    // hold its old bytes.
    EXPECT_EQ(LeggiFile("dipendenti.txt"), DUE);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}
#endif

// Another copy holds the register at the surname prompt of an insert of 150,
// and an import of one new record (300) has said that it waits for it.
class ImportaInAttesa : public ::testing::Test {
  protected:
    // The order matters: files first, then the holder's input, then the wait for its prompt, and
    // only then the import. Started earlier, the import could take the register first and never
    // wait. A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override {
        ScriviFile("dipendenti.txt", DUE);
        ScriviFile("foglio.csv", INTESTAZIONE + "300;Blu;Ugo;1000;6\r\n");
        detentore_.Scrivi("1\n150\n");
        ASSERT_TRUE(detentore_.Attendi("\tInserisci Cognome: ")) << detentore_.Uscita();
        importa_.emplace(cartella_.Percorso(), Opzioni{},
                         std::vector<std::string>{"--importa", "foglio.csv"});
        // The notice goes to standard error, which leaves standard output to the summary alone.
        ASSERT_TRUE(importa_->AttendiErrori(
            "dipendenti: Il file dei dipendenti e' in uso da un'altra copia del programma: "
            "attendo...",
            8000));
    }
    // The other copy's insert ends, and the copy with it.
    void FineDelDetentore() {
        // The first four answers complete the record 150|Neri|Luca|950.00|7; the others bring the
        // program to its end.
        detentore_.Scrivi("Neri\nLuca\n950\n7\nx\n0\nx\n");
        // Fine() returns once the process is over, so when this helper returns the holder no
        // longer has the register.
        EXPECT_EQ(detentore_.Fine().stato, 0);
    }

    // Members are built in this order and destroyed in reverse: the folder has to exist before the
    // holder is started in it, and may be removed only after both processes are gone.
    CartellaTemporanea cartella_;
    Processo detentore_{cartella_.Percorso()};
    // Optional so that the second process starts in SetUp(), once the holder is known to be at its
    // prompt, and not together with the fixture.
    std::optional<Processo> importa_;
};

// The import lands after the other copy's change.
TEST_F(ImportaInAttesa, LandsAfterTheOtherCopysChange) {
    // The holder must be let go first: the import cannot end while the other copy keeps the
    // register.
    FineDelDetentore();
    const Esecuzione e = importa_->Fine();
    EXPECT_EQ(e.stato, 0) << e.errori;
    EXPECT_EQ(e.uscita, Uscita("foglio.csv: 1 riga, 1 inserito, 0 aggiornati, 0 invariati\n"));
    // Both 150 and 300 must be there. An import working on the register as it was before the wait
    // would have written 150 away.
    EXPECT_EQ(LeggiFile("dipendenti.txt"),
              Registro({R100, "150|Neri|Luca|950.00|7", R200, "300|Blu|Ugo|1000.00|6"}));
}

#ifndef _WIN32
// An import ended by a signal while it waits changes nothing: the other
// copy's change alone lands, and no scratch file is left.
TEST_F(ImportaInAttesa, EndedByASignalItChangesNothing) {
    importa_->Segnale(SIGTERM);
    // The import's end is confirmed before the holder is released; otherwise it might still obtain
    // the register and insert 300.
    EXPECT_EQ(importa_->Fine().segnale, SIGTERM);
    FineDelDetentore();
    EXPECT_EQ(LeggiFile("dipendenti.txt"), Registro({R100, "150|Neri|Luca|950.00|7", R200}));
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// The exported file read by a CSV reader that is not the program's own
// (Python's): the same five fields for every record.
TEST(Esporta, AnotherCsvReaderReadsTheSameFields) {
    // The macro returns from the test, so it has to be used directly in the test body, before any
    // work is done.
    if (std::system("python3 -c 'import csv' 2>/dev/null") != 0) {
        SALTA_FUORI_DA_CI("python3 is not installed: the export is not read by another reader");
    }
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", STRANI);
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--esporta"});
    ASSERT_EQ(e.stato, 0) << e.errori;
    ScriviFile("foglio.csv", e.uscita);
    // Python's own rules do the parsing: newline='' leaves the breaks to the csv module, and
    // utf-8-sig drops the BOM, which would otherwise stick to "Codice". The fields are joined with
    // "|", a character an import refuses in names, so the result is unambiguous. The script finds
    // its files by bare name because the shell inherits the temporary folder as working directory.
    ASSERT_EQ(std::system("python3 -c \"import csv, sys\n"
                          "f = open('foglio.csv', newline='', encoding='utf-8-sig')\n"
                          "w = open('campi.txt', 'w', encoding='utf-8', newline='')\n"
                          "for r in csv.reader(f, delimiter=';'):\n"
                          "    w.write('|'.join(r) + chr(10))\n\""),
              0);
    // The added apostrophes are visible to another reader. Names starting with "=", "+", "-" or
    // "@" get one, and so do those already starting with an apostrophe: 'Nzerillo leaves with two.
    // That way an import can take exactly one away and return the original name.
    EXPECT_EQ(LeggiFile("campi.txt"),
              "Codice|Cognome|Nome|Stipendio|Livello\n"
              "1|Cantù|Nicolò|1000,00|6\n"
              "2|Punto;e virgola|\"Virgolette\"|900,00|7\n"
              "3| spazi |fine |1200,00|8\n"
              "4|'=SOMMA(A1)|''=x|950,50|9\n"
              "5|'''|''Nzerillo|1000,00|6\n"
              "6|'+39|'-|1000,00|6\n"
              "7|'@casa|x|1000,00|6\n");
}
#endif

}  // namespace
