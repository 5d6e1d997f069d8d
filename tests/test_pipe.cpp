// Whole user stories on the real program, scripted through a pipe: the
// complete transcript, the exit status and the register's bytes afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

// Plays scripted sessions of the program in a temporary folder, most of them as table rows that
// one parameterized body runs. The expected text is put together from shared fragments, with
// `Dopo` closing an operation. Cases a row cannot describe, such as a leftover scratch file, a
// link, a folder or a write limit, prepare the folder by hand in tests of their own. The bare file
// names here and the path given to `Esegui` mean the same folder, so the temporary folder has to
// be set up first.
const char* const REGISTRO = "dipendenti.txt";
const char* const APPOGGIO = "dipendenti_appo.txt";

const std::string R100 = "100|Rossi|Mario|1000.00|6";
// Left out of `TRE`, so 150 serves as the missing code there and as the record inserted between
// 100 and 200.
const std::string R150 = "150|Neri|Luca|950.00|7";
const std::string R200 = "200|Bianchi|Anna|1200.00|9";
const std::string R300 = "300|Verdi|Paola|900.00|8";
// Built from the strings above, which are initialized in the order of their lines: it has to stay
// below them.
const std::string TRE = Registro({R100, R200, R300});

struct Storia {
    // Ends up in the test's name: letters, digits and underscores only, and unique within its
    // table.
    const char* nome;
    std::optional<std::string> prima;  // nullopt: no register
    // One line for each answer or key press. A script may stop early: a pause then goes on by
    // itself, and the menu ends the program.
    std::string input;
    std::string trascrizione;  // after the first menu
    std::optional<std::string> dopo;
    // 1 where the input ends at a question inside an operation; an end at the menu is no failure.
    int stato = 0;  // 2 where a failure is told or an answer refused
};

class StoriaTest : public ::testing::TestWithParam<Storia> {};

TEST_P(StoriaTest, TranscriptAndRegister) {
    const Storia& s = GetParam();
    CartellaTemporanea cartella;
    // Tests for presence, not for content: an empty string still writes a register, of zero bytes,
    // which the program must tell from a missing one.
    if (s.prima) ScriviFile(REGISTRO, *s.prima);
    const Esecuzione e = Esegui(cartella.Percorso(), s.input);
    EXPECT_EQ(e.uscita, Uscita(MENU + s.trascrizione));
    EXPECT_EQ(e.stato, s.stato);
    EXPECT_EQ(LeggiFile(REGISTRO), s.dopo);
    EXPECT_FALSE(Esiste(APPOGGIO));
}

// What follows an operation carried out or refused: the pause, then the menu again. In the script
// 7, k, 0 the 7 is refused, k answers the pause and 0 goes to the menu. An operation cut off by
// the end of input gets neither, so those rows do without `Dopo`.
std::string Dopo(const std::string& operazione) {
    return operazione + PAUSA + MENU;
}

// ---- the menu ----

INSTANTIATE_TEST_SUITE_P(
    Menu, StoriaTest,
    ::testing::Values(
        Storia{"choice_0_ends_with_status_0", TRE, "0\n", BYE + PAUSA, TRE},
        Storia{"choice_7_is_refused", TRE, "7\nk\n0\n", Dopo(NON_AMMESSA) + BYE + PAUSA, TRE, 2},
        Storia{"choice_minus_1_is_refused", TRE, "-1\nk\n0\n", Dopo(NON_AMMESSA) + BYE + PAUSA, TRE,
               2},
        Storia{"a_word_is_refused", TRE, "cinque\nk\n0\n", Dopo(NON_AMMESSA) + BYE + PAUSA, TRE, 2},
        Storia{"a_number_beyond_32_bits_is_refused", TRE, "4294967296\nk\n0\n",
               Dopo(NON_AMMESSA) + BYE + PAUSA, TRE, 2},
        Storia{"text_after_the_choice_is_discarded", TRE, "7 0\nk\n0 7\n",
               Dopo(NON_AMMESSA) + BYE + PAUSA, TRE, 2},
        Storia{"empty_lines_keep_the_menu_waiting", TRE, "\n\n\n0\n", BYE + PAUSA, TRE},
        Storia{"end_of_input_at_the_menu_ends_with_status_0", TRE, "", "", TRE},
        Storia{"crlf_script", TRE, "7\r\nk\r\n0\r\n", Dopo(NON_AMMESSA) + BYE + PAUSA, TRE, 2}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- listing ----

std::string Righe(int n) {
    // Record 1 is `10|Cognome1|Nome 1|901.5|7`; the last number runs through 7, 8, 9, 6 as i
    // grows. No break follows the last record, and n = 0 gives an empty text, so a register of
    // zero bytes.
    std::string r;
    // The pay is written with one decimal and shown with two, while the rows expect the file
    // unchanged: a listing that rewrote 901.5 as 901.50 would be noticed.
    for (int i = 1; i <= n; ++i)
        r += (i > 1 ? "\n" : "") + N(i * 10) + "|Cognome" + N(i) + "|Nome " + N(i) + "|" +
             N(900 + i) + ".5|" + N(6 + i % 4);
    return r;
}

// Repeats the formulas of `Righe`, so the two have to change together: for i = 3 both give code 30
// and a last number of 9, with the pay 903.5 there and 903.50 here.
std::string ElencoDi(int n) {
    std::vector<std::string> blocchi;
    for (int i = 1; i <= n; ++i) {
        blocchi.push_back(BloccoMostrato(i * 10, "Cognome" + N(i), "Nome " + N(i),
                                         N(900 + i) + ".50", 6 + i % 4));
    }
    return Elenco(blocchi, "");
}

// Rows of up to five records stop after the choice, and the waits for a key pass at the end of
// input. In the row of eight, k1 to k4 must be used up by the listing's waits and the closing
// pause, so that 0 meets the menu: one wait more would swallow the 0, one fewer would send k4 to
// the menu as a choice.
INSTANTIATE_TEST_SUITE_P(
    Elenco, StoriaTest,
    ::testing::Values(Storia{"zero_records", Righe(0), "5\n", Dopo(ElencoDi(0)), Righe(0)},
                      Storia{"three_records", Righe(3), "5\n", Dopo(ElencoDi(3)), Righe(3)},
                      Storia{"four_records", Righe(4), "5\n", Dopo(ElencoDi(4)), Righe(4)},
                      Storia{"five_records", Righe(5), "5\n", Dopo(ElencoDi(5)), Righe(5)},
                      Storia{"eight_records", Righe(8), "5\nk1\nk2\nk3\nk4\n0\n",
                             Dopo(ElencoDi(8)) + BYE + PAUSA, Righe(8)},
                      Storia{"no_register", std::nullopt, "5\n",
                             Dopo("\t********* STAMPA DIPENDENTI *************\n"
                                  "\tPremere un tasto per visualizzare i dipendenti in azienda..." +
                                  MANCANTE),
                             std::nullopt, 2}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- viewing ----

INSTANTIATE_TEST_SUITE_P(
    Visualizzazione, StoriaTest,
    ::testing::Values(
        Storia{
            "first", TRE, "4\n100\n",
            Dopo(VIS + TrovatoPerVedere(100) + BloccoMostrato(100, "Rossi", "Mario", "1000.00", 6)),
            TRE},
        Storia{"middle", TRE, "4\n200\n",
               Dopo(VIS + TrovatoPerVedere(200) +
                    BloccoMostrato(200, "Bianchi", "Anna", "1200.00", 9)),
               TRE},
        Storia{
            "last_line_without_break", TRE, "4\n300\n",
            Dopo(VIS + TrovatoPerVedere(300) + BloccoMostrato(300, "Verdi", "Paola", "900.00", 8)),
            TRE},
        Storia{"code_asked_again_out_of_range", TRE, "4\n10000\nabc\n300\n",
               Dopo(VIS +
                    "\tInserisci Codice dipendente da visualizzare: "
                    "\tInserisci Codice dipendente da visualizzare: " +
                    TrovatoPerVedere(300) + BloccoMostrato(300, "Verdi", "Paola", "900.00", 8)),
               TRE, 2},
        Storia{"missing_code", TRE, "4\n150\n", Dopo(VIS + NonEsiste(150)), TRE, 2},
        Storia{"zero_bytes", std::string(), "4\n150\n", Dopo(VIS + NonEsiste(150)), std::string(),
               2},
        Storia{"no_register", std::nullopt, "4\n150\n", Dopo(VIS + MANCANTE), std::nullopt, 2},
        Storia{"end_of_input_at_the_code", TRE, "4\n", VIS + FINE_INPUT, TRE, 1}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- inserting ----

const std::string DUE = Registro({R100, R200});

// The new record goes where its code keeps the order, 150 between 100 and 200, and a pay typed as
// 950 is stored as 950.00. A code already there is refused before a field is asked for, so in that
// row k answers the pause. Where the input ends in the fields, the register stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Inserimento, StoriaTest,
    ::testing::Values(
        Storia{"before_the_first", DUE, "1\n50\nA\nB\n900\n6\n", Dopo(INS + CAMPI + Inserito(50)),
               Registro({"50|A|B|900.00|6", R100, R200})},
        Storia{"between_two", DUE, "1\n150\nNeri\nLuca\n950\n7\n",
               Dopo(INS + CAMPI + Inserito(150)), Registro({R100, R150, R200})},
        Storia{"after_the_last", DUE, "1\n300\nVerdi\nPaola\n900\n8\n",
               Dopo(INS + CAMPI + Inserito(300)), Registro({R100, R200, R300})},
        Storia{"into_zero_bytes", std::string(), "1\n5\nA\nB\n1000\n6\n",
               Dopo(INS + CAMPI + Inserito(5)), "5|A|B|1000.00|6"},
        Storia{"before_the_only_record", R100, "1\n50\nA\nB\n900\n6\n",
               Dopo(INS + CAMPI + Inserito(50)), Registro({"50|A|B|900.00|6", R100})},
        Storia{"after_the_only_record", R100, "1\n101\nA\nB\n900\n6\n",
               Dopo(INS + CAMPI + Inserito(101)), Registro({R100, "101|A|B|900.00|6"})},
        Storia{"duplicate_asks_no_field", DUE, "1\n200\nk\n0\n",
               Dopo(INS + Duplicato(200)) + BYE + PAUSA, DUE, 2},
        Storia{"no_register", std::nullopt, "1\n5\n", Dopo(INS + MANCANTE), std::nullopt, 2},
        Storia{"end_of_input_in_the_fields", DUE, "1\n150\nNeri\nLuca\n",
               INS + "\tInserisci Cognome: \tInserisci Nome: \tInserisci Stipendio: " + FINE_INPUT,
               DUE, 1}),
    [](const auto& info) { return std::string(info.param.nome); });

// Taking the scratch file empties it, so the register has to be looked for first: the surviving
// leftover shows that order.
TEST(Inserimento, NoRegisterLeavesALeftoverScratchFileUntouched) {
    CartellaTemporanea cartella;
    ScriviFile(APPOGGIO, "left over");
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n5\n");
    EXPECT_EQ(e.uscita, Uscita(MENU + Dopo(INS + MANCANTE)));
    EXPECT_EQ(LeggiFile(APPOGGIO), "left over");
    EXPECT_FALSE(Esiste(REGISTRO));
}

TEST(Inserimento, ALeftoverScratchFileIsOverwritten) {
    CartellaTemporanea cartella;
    ScriviFile(REGISTRO, DUE);
    // Record 999 would turn up in the register if the copy were added to the old contents instead
    // of replacing them.
    ScriviFile(APPOGGIO, "999|left|over|1000.00|6\n");
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\n");
    EXPECT_EQ(e.uscita, Uscita(MENU + Dopo(INS + CAMPI + Inserito(150))));
    EXPECT_EQ(LeggiFile(REGISTRO), Registro({R100, R150, R200}));
    EXPECT_FALSE(Esiste(APPOGGIO));
}

#ifndef _WIN32
TEST(Inserimento, TheRegistersMode0600IsKept) {
    CartellaTemporanea cartella;
    ScriviFile(REGISTRO, DUE);
    // The scratch file takes the register's place, so a mode not carried over would show here as
    // that of a newly made file.
    ASSERT_EQ(chmod(REGISTRO, 0600), 0);
    Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\n");
    struct stat st;
    ASSERT_EQ(stat(REGISTRO, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(LeggiFile(REGISTRO), Registro({R100, R150, R200}));
}

TEST(Elenco, ANamedPipeInTheRegistersPlaceCannotBeRead) {
    CartellaTemporanea cartella;
    // A plain open of a pipe for reading waits until a writer comes, and none does here: the
    // program has to turn the pipe away without blocking. The message ends in the text of EINVAL.
    ASSERT_EQ(mkfifo(REGISTRO, 0644), 0);
    const Esecuzione e = Esegui(cartella.Percorso(), "4\n150\n");
    EXPECT_EQ(e.uscita, MENU + Dopo(VIS + "\tERRORE: Lettura del file dei dipendenti "
                                          "(dipendenti.txt) non riuscita: Invalid argument\n"));
}
#endif

#ifndef _WIN32
// The register a link to a file named like the scratch file: a change would
// empty or remove the register itself, so it is refused and nothing is
// touched. (Under Wine: tests/collegamento-wine.sh.)
TEST(Inserimento, ARegisterThatLeadsToTheScratchFilesNameIsRefused) {
    CartellaTemporanea cartella;
    ScriviFile(APPOGGIO, DUE);
    ASSERT_EQ(symlink(APPOGGIO, REGISTRO), 0);
    // The first x answers the pause after the refusal, 0 ends the program, and the last x answers
    // the closing pause.
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nx\n0\nx\n");
    EXPECT_EQ(e.uscita, MENU +
                            Dopo(INS +
                                 "\tERRORE: Il file dei dipendenti (dipendenti.txt) porta al file "
                                 "di appoggio (dipendenti_appo.txt)\n" +
                                 INTATTO) +
                            BYE + PAUSA);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(LeggiFile(APPOGGIO), DUE);
    EXPECT_TRUE(std::filesystem::is_symlink(REGISTRO));
}
#endif

TEST(Inserimento, AFolderNamedLikeTheRegisterCannotBeRead) {
    CartellaTemporanea cartella;
    ASSERT_TRUE(std::filesystem::create_directory(REGISTRO));
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n5\nA\nB\n1000\n6\n");
    const std::string attesa = Uscita(MENU + INS +
                                      "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) "
                                      "non riuscita: Is a directory\n" +
                                      INTATTO + PAUSA + MENU);
    // Only the beginning is compared: the program asks nothing more after the code 5, so A answers
    // the pause and B reaches the menu as a choice, with more output after `attesa`.
    EXPECT_EQ(e.uscita.substr(0, attesa.size()), attesa);
    EXPECT_FALSE(Esiste(APPOGGIO));
}

// ---- faults on the real program (POSIX limits and users) ----

#ifndef _WIN32

TEST(Guasti, TheScratchCopyCannotBeWrittenToTheEnd) {
    CartellaTemporanea cartella;
    std::string grande;
    // Codes 0 to 1999 make a register of about 55,000 bytes, far beyond the limit of 4096, and
    // 5000 sorts after all of them, so the copy fails long before the new record's turn.
    for (int i = 0; i < 2000; ++i) grande += (i ? "\n" : "") + N(i) + "|Cognome|Nome|1000.00|6";
    ScriviFile(REGISTRO, grande);
    Opzioni opz;
    opz.limite_file = 4096;
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n5000\nA\nB\n1000\n6\n", opz);
    EXPECT_NE(e.uscita.find("\tERRORE: Scrittura del file di appoggio (dipendenti_appo.txt) "
                            "non riuscita: File too large\n" +
                            INTATTO),
              std::string::npos)
        << e.uscita;
    EXPECT_EQ(e.uscita.find("\tINSERITO"), std::string::npos);
    EXPECT_EQ(LeggiFile(REGISTRO), grande);
    EXPECT_FALSE(Esiste(APPOGGIO));
}

TEST(Guasti, TheFolderIsNotWritable) {
    CartellaTemporanea cartella;
    ScriviFile(REGISTRO, DUE);
    Opzioni opz;
    if (geteuid() == 0) {
        opz.utente = 65534;  // root may write anywhere: an ordinary user may not
        // Others may enter the folder and read it but not create files in it; the program, run as
        // another user, falls under these bits.
        ASSERT_EQ(chmod(cartella.Percorso().c_str(), 0755), 0);
        ASSERT_EQ(chmod(REGISTRO, 0666), 0);  // the register itself may be written
    } else {
        ASSERT_EQ(chmod(cartella.Percorso().c_str(), 0555), 0);
    }
    // The script holds no fields: the scratch file is made before they are asked for, so the
    // refusal comes right after the code.
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\n", opz);
    EXPECT_EQ(e.uscita, MENU + Dopo(INS +
                                    "\tERRORE: Impossibile creare il file di appoggio "
                                    "(dipendenti_appo.txt): Permission denied\n" +
                                    INTATTO));
    EXPECT_EQ(LeggiFile(REGISTRO), DUE);
    EXPECT_FALSE(Esiste(APPOGGIO));
}
#endif

// ---- updating ----

INSTANTIATE_TEST_SUITE_P(
    Aggiornamento, StoriaTest,
    ::testing::Values(Storia{"first", TRE, "2\n100\nRossi\nMario Luigi\n1100\n7\n",
                             Dopo(AGG + TrovatoPerAggiornare(100) + CAMPI + Aggiornato(100)),
                             Registro({"100|Rossi|Mario Luigi|1100.00|7", R200, R300})},
                      Storia{"last", TRE, "2\n300\nVerdi\nPaola\n1000\n6\n",
                             Dopo(AGG + TrovatoPerAggiornare(300) + CAMPI + Aggiornato(300)),
                             Registro({R100, R200, "300|Verdi|Paola|1000.00|6"})},
                      Storia{"same_values_same_bytes", TRE, "2\n200\nBianchi\nAnna\n1200\n9\n",
                             Dopo(AGG + TrovatoPerAggiornare(200) + CAMPI + Aggiornato(200)), TRE},
                      Storia{"missing_code", TRE, "2\n150\n", Dopo(AGG + NonEsiste(150)), TRE, 2},
                      Storia{"no_register", std::nullopt, "2\n150\n", Dopo(AGG + MANCANTE),
                             std::nullopt, 2},
                      Storia{"end_of_input_in_the_fields", TRE, "2\n200\nBianchi\n",
                             AGG + TrovatoPerAggiornare(200) +
                                 "\tInserisci Cognome: \tInserisci Nome: " + FINE_INPUT,
                             TRE, 1}),
    [](const auto& info) { return std::string(info.param.nome); });

// ---- deleting ----

INSTANTIATE_TEST_SUITE_P(
    Cancellazione, StoriaTest,
    ::testing::Values(
        Storia{"first", TRE, "3\n100\n", Dopo(CAN + Cancellato(100)), Registro({R200, R300})},
        Storia{"middle", TRE, "3\n200\n", Dopo(CAN + Cancellato(200)), Registro({R100, R300})},
        Storia{"last", TRE, "3\n300\n", Dopo(CAN + Cancellato(300)), Registro({R100, R200})},
        Storia{"only_record", R100, "3\n100\n", Dopo(CAN + Cancellato(100)), std::string()},
        Storia{"missing_code", TRE, "3\n150\n", Dopo(CAN + NonEsiste(150)), TRE, 2},
        Storia{"zero_bytes", std::string(), "3\n150\n", Dopo(CAN + NonEsiste(150)), std::string(),
               2},
        Storia{"no_register", std::nullopt, "3\n150\n", Dopo(CAN + MANCANTE), std::nullopt, 2},
        Storia{"last_then_insert_after_it", TRE, "3\n300\nk\n1\n400\nA\nB\n1000\n6\n",
               Dopo(CAN + Cancellato(300)) + Dopo(INS + CAMPI + Inserito(400)),
               Registro({R100, R200, "400|A|B|1000.00|6"})}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
