// Scripted use, the program's extension beyond the console dialogue: the exit
// status tells the script what happened, every failure or refused answer also
// writes "dipendenti: riga N: TEXT" on standard error, N being the script's
// line; the transcript on standard output is the same as ever.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <libintl.h>
#endif

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

// The register most scripts start from. Codes 100 and 200 leave 150 free, which serves both as a
// code to insert between them and as one that is not found.
const std::string DUE = Registro({"100|Rossi|Mario|1000.00|6", "200|Bianchi|Anna|1200.00|9"});
const std::string FINE = "x\n0\nx\n";  // the pause's key, 0, the last key
// The last prompt of an insert. Counted in a transcript, it tells how many inserts got as far as
// asking for their final answer.
const std::string L = "\tInserisci Livello: ";

// One scripted run: the register before it, the keys typed, and the exit status and diagnostics
// expected. The transcript is not compared here, only printed when the status is wrong.
struct Script {
    const char* nome;
    std::optional<std::string> registro;  // nullopt: no register
    std::string input;
    // 0 when all went well, 2 when something was refused or failed but the script reached its end,
    // 1 when the input ended inside an operation.
    int stato;
    std::string errori;  // standard error, line by line
};

class ScriptTest : public ::testing::TestWithParam<Script> {};

TEST_P(ScriptTest, StatusAndDiagnostics) {
    const Script& s = GetParam();
    CartellaTemporanea cartella;
    // No file is written for nullopt: a missing register is a different case from an empty one and
    // has its own warning.
    if (s.registro) ScriviFile("dipendenti.txt", *s.registro);
    const Esecuzione e = Esegui(cartella.Percorso(), s.input);
    EXPECT_EQ(e.stato, s.stato) << e.uscita;
    EXPECT_EQ(e.errori, Uscita(s.errori));
}

// One diagnostic as it appears on standard error; n counts the lines of the script from 1, blank
// ones included.
std::string Riga(int n, const std::string& testo) {
    return "dipendenti: riga " + std::to_string(n) + ": " + testo + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Script, ScriptTest,
    ::testing::Values(
        Script{"clean_insert", DUE, "1\n150\nNeri\nLuca\n950\n7\n" + FINE, 0, ""},
        Script{"clean_listing_and_view", DUE, "5\nk\nk\n4\n100\n" + FINE, 0, ""},
        Script{"end_of_input_at_the_menu", DUE, "4\n100\nx\n", 0, ""},
        Script{"choice_refused", DUE, "7\n" + FINE, 2, Riga(1, "ERRORE: Scelta non ammessa!!!")},
        Script{"blank_lines_skipped_at_a_prompt_count", DUE, "\n\n7\n" + FINE, 2,
               Riga(3, "ERRORE: Scelta non ammessa!!!")},
        Script{"duplicate", DUE, "1\n200\n" + FINE, 2, Riga(2, "ERRORE: Chiave Duplicata")},
        Script{"code_not_found", DUE, "3\n150\n" + FINE, 2,
               Riga(2, "ERRORE: NON ESISTE un Dipendente con codice 150")},
        Script{"no_register", std::nullopt, "4\n5\n" + FINE, 2,
               Riga(2, "WARNING: Il file dei dipendenti (dipendenti.txt) non esiste!!!")},
        Script{"refused_salary_on_a_known_line", DUE, "1\n150\nNeri\nLuca\nabc\n950\n7\n" + FINE, 2,
               Riga(5, "risposta non ammessa: abc")},
        Script{"refused_code_then_not_found", DUE, "4\n10000\n150\n" + FINE, 2,
               Riga(2, "risposta non ammessa: 10000") +
                   Riga(3, "ERRORE: NON ESISTE un Dipendente con codice 150")},
        Script{"refused_line_kept_as_typed_cut_to_60_bytes_control_bytes_shown", DUE,
               "1\n150\n  " + std::string(70, 'x') + "\nA\x1b[2JB\r\nNeri\nLuca\n950\n7\n" + FINE,
               2,
               Riga(3, "risposta non ammessa:   " + std::string(58, 'x')) +
                   Riga(4, "risposta non ammessa: A?[2JB")},
        Script{"end_of_input_in_an_operation_after_a_failure", DUE, "7\nx\n1\n150\nNeri\n", 1,
               Riga(1, "ERRORE: Scelta non ammessa!!!") +
                   Riga(5, "ERRORE: Input terminato, operazione annullata")}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(Script, ADecimalCommaInTheSalaryIsTheDecimalPoint) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", DUE);
    // ConvertiDecimale by itself stops at a comma, so the point has to be put in before the number
    // is read; otherwise 950 would be stored instead of 950.50. The new record also has to land
    // between 100 and 200, in order of code.
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950,50\n7\n" + FINE);
    EXPECT_EQ(e.stato, 0) << e.errori;
    EXPECT_EQ(LeggiFile("dipendenti.txt"),
              Registro({"100|Rossi|Mario|1000.00|6", "150|Neri|Luca|950.50|7",
                        "200|Bianchi|Anna|1200.00|9"}));
}

TEST(Argomenti, HelpAndVersionAnswerAndEnd) {
    CartellaTemporanea cartella;
    for (const char* aiuto : {"--help", "-h"}) {
        // The input is empty, so the answer has to come without the menu and without waiting for a
        // key.
        const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {aiuto});
        EXPECT_EQ(e.stato, 0);
        // A find from the end limited to position 0 succeeds only if the text starts with these
        // words.
        EXPECT_EQ(e.uscita.rfind("Uso: dipendenti", 0), 0u) << e.uscita;
        for (const char* parte : {"dipendenti.txt", "touch dipendenti.txt", "Stato di uscita",
                                  "dipendenti: riga N", "man dipendenti"}) {
            EXPECT_NE(e.uscita.find(parte), std::string::npos) << parte;
        }
    }
    const Esecuzione v = Esegui(cartella.Percorso(), "", {}, {"--version"});
    EXPECT_EQ(v.stato, 0);
    EXPECT_EQ(v.uscita, Uscita(std::string("dipendenti ") + DIPENDENTI_VERSIONE + "\n"));
    // A word that is no option is ignored, as ever; so is a lone "-", a
    // plain word as GNU programs take it.
    for (const char* parola : {"boh", "-"}) {
        // With just the choice 0 and the last key, the transcript is the menu, the farewell and
        // the pause: an ignored word leaves no trace on either stream.
        const Esecuzione altro = Esegui(cartella.Percorso(), "0\nx\n", {}, {parola});
        EXPECT_EQ(altro.uscita, Uscita(MENU + BYE + PAUSA)) << parola;
        EXPECT_EQ(altro.errori, "") << parola;
        EXPECT_EQ(altro.stato, 0) << parola;
    }
}

// ---- options ----

TEST(Argomenti, AnUnknownOptionIsRefusedAndNothingIsTouched) {
    // A misspelt word, an unknown letter and a long option one letter short: the last shows that a
    // near miss is not taken for --controlla.
    for (const char* opzione : {"--verison", "-x", "--controla"}) {
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", DUE);
        // The script is a complete insert of code 150. Had the program gone on to the menu, the
        // register would have changed, so the untouched file shows that the refusal comes first.
        const Esecuzione e =
            Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\n", {}, {opzione});
        EXPECT_EQ(e.stato, 2) << opzione;
        // Not even the menu is printed.
        EXPECT_EQ(e.uscita, "") << opzione;
        EXPECT_EQ(e.errori, Uscita("dipendenti: opzione non riconosciuta: " + std::string(opzione) +
                                   "\nUsare 'dipendenti --help' per maggiori informazioni.\n"));
        EXPECT_EQ(LeggiFile("dipendenti.txt"), DUE);
    }
}

// Each option has a line of its own in the list of options, beyond the
// usage line.
TEST(Argomenti, TheHelpNamesEveryOption) {
    CartellaTemporanea cartella;
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--help"});
    // The search starts from the list, so an option named only in the usage line does not pass.
    const std::size_t elenco = e.uscita.find(Uscita("\nOpzioni:\n"));
    // Has to stop the test here: substr with npos as its start would throw.
    ASSERT_NE(elenco, std::string::npos) << e.uscita;
    const std::string opzioni = e.uscita.substr(elenco);
    // The line break and the indent before the name make sure the option opens a line of its own,
    // and is not just mentioned in the text of another.
    for (const char* opzione :
         {"\n  -h, --help ", "\n      --version ", "\n      --controlla [FILE]",
          "\n      --elenco [TESTO]", "\n      --esporta ", "\n      --importa FILE "}) {
        EXPECT_NE(opzioni.find(Uscita(opzione)), std::string::npos) << opzione << "\n" << e.uscita;
    }
}

// ---- the check of a register edited by hand ----

struct CasoControllo {
    // Names the test, and is also all that PrintTo shows of the row.
    const char* nome;
    std::string registro;
    std::string errori;  // standard error, without "dipendenti: dipendenti.txt: "
    std::string totale;  // standard output, without "dipendenti.txt: "
    // 0 for a sound register and for one with notes alone, 1 as soon as there is a problem.
    int stato;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const CasoControllo& c, std::ostream* os) {
    *os << c.nome;
}

class ControllaTest : public ::testing::TestWithParam<CasoControllo> {};

// Each line of `righe` with the check's prefix.
std::string Prefissate(const std::string& righe) {
    std::string testo;
    // The text given must be empty or end in a line break, as the tables do: the end of each line
    // is looked for by its break, and the next line starts just after it. Empty text gives no
    // prefix at all.
    for (std::size_t da = 0; da < righe.size();) {
        const std::size_t a_capo = righe.find('\n', da);
        testo += "dipendenti: dipendenti.txt: " + righe.substr(da, a_capo + 1 - da);
        da = a_capo + 1;
    }
    return testo;
}

TEST_P(ControllaTest, ProblemsAndNotesLineByLineAndTheTotal) {
    const CasoControllo& c = GetParam();
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", c.registro);
#ifndef _WIN32
    // The times before the run are kept to be compared with those after it.
    struct stat prima;
    ASSERT_EQ(stat("dipendenti.txt", &prima), 0);
#endif
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--controlla"});
    EXPECT_EQ(e.errori, Uscita(Prefissate(c.errori)));
    EXPECT_EQ(e.uscita, Uscita("dipendenti.txt: " + c.totale + "\n"));
    EXPECT_EQ(e.stato, c.stato);
    // The check only reports: whatever it finds, the register keeps its bytes.
    EXPECT_EQ(LeggiFile("dipendenti.txt"), c.registro);
#ifndef _WIN32
    struct stat dopo;
    ASSERT_EQ(stat("dipendenti.txt", &dopo), 0);
    // Equal bytes could also come from a file rewritten with the same content, so the modification
    // time must stand still to the nanosecond.
    EXPECT_EQ(dopo.st_mtim.tv_nsec, prima.st_mtim.tv_nsec);
    EXPECT_EQ(dopo.st_mtime, prima.st_mtime);
    // The status change time moves also when only the permissions or the times of the file are
    // set, which the bytes would not show.
    EXPECT_EQ(dopo.st_ctime, prima.st_ctime);
    EXPECT_EQ(dopo.st_ctim.tv_nsec, prima.st_ctim.tv_nsec);
#endif
    // No second file is left beside the register after a check.
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// Three sound records with rising codes. The rows break one thing at a time by changing their
// order, their breaks or a field.
const std::string A = "100|Rossi|Mario|1000.00|6";
const std::string B = "200|Bianchi|Anna|1200.00|9";
const std::string C = "300|Verdi|Paola|900.00|8";

// In A, B, A the second 100 is both repeated and lower than 200, but only the repetition is
// reported. A line counts as an employee if its code can be read: 10000 counts though out of
// bounds, "abc" and "qualcosa" do not. Names of 51 bytes are a problem, 50 being the limit. "1200"
// is a good salary in an unusual form, so it is only a note and the status stays 0. "100|" and
// 65532 letters make 65536 bytes: too long for a record, yet its code is still compared with the
// earlier ones.
INSTANTIATE_TEST_SUITE_P(
    Registri, ControllaTest,
    ::testing::Values(
        CasoControllo{"sound_lf", A + "\n" + B + "\n" + C, "", "3 dipendenti, nessun problema", 0},
        CasoControllo{"sound_crlf", A + "\r\n" + B + "\r\n" + C, "",
                      "3 dipendenti, nessun problema", 0},
        CasoControllo{"sound_with_a_byte_order_mark", "\xEF\xBB\xBF" + A + "\n" + B, "",
                      "2 dipendenti, nessun problema", 0},
        CasoControllo{"sound_and_empty", "", "", "0 dipendenti, nessun problema", 0},
        CasoControllo{"one_record", A, "", "1 dipendente, nessun problema", 0},
        CasoControllo{"out_of_order", B + "\n" + A + "\n" + C,
                      "riga 2: codice 100 fuori ordine, dopo il codice 200 della riga 1\n",
                      "3 dipendenti, 1 problema, 0 note", 1},
        CasoControllo{"a_duplicate_is_no_also_out_of_order", A + "\n" + B + "\n" + A,
                      "riga 3: codice 100 doppio: c'e' gia' alla riga 1\n",
                      "3 dipendenti, 1 problema, 0 note", 1},
        CasoControllo{"a_separator_in_a_name", A + "\n200|Bian|chi|Anna|1200.00|9",
                      "riga 2: non e' un dipendente: 6 campi separati da | invece di 5\n",
                      "2 dipendenti, 1 problema, 0 note", 1},
        CasoControllo{"no_record_at_all", A + "\nqualcosa",
                      "riga 2: non e' un dipendente: 1 campi separati da | invece di 5\n",
                      "1 dipendente, 1 problema, 0 note", 1},
        CasoControllo{"codes_out_of_bounds_or_no_number", "abc|A|B|900.00|6\n10000|A|B|900.00|6",
                      "riga 1: codice non valido: abc\n"
                      "riga 2: codice fuori dai limiti (da 0 a 9999): 10000\n",
                      "1 dipendente, 2 problemi, 0 note", 1},
        CasoControllo{"names_empty_long_and_with_controls",
                      "1||B|900.00|6\n2|" + std::string(51, 'x') + "|B|900.00|6\n3|A\tB|" +
                          std::string(51, 'y') +
                          "|900.00|6\n4|A|Ro\xC2\x9Bssi|900.00|6\n5|A||900.00|6",
                      "riga 1: cognome vuoto\n"
                      "riga 2: cognome di 51 byte, piu' di 50\n"
                      "riga 3: cognome con un carattere di controllo: A?B\n"
                      "riga 3: nome di 51 byte, piu' di 50\n"
                      "riga 4: nome con un carattere di controllo: Ro?ssi\n"
                      "riga 5: nome vuoto\n",
                      "5 dipendenti, 6 problemi, 0 note", 1},
        CasoControllo{
            "salaries_and_levels_out_of_bounds",
            "1|A|B|899.99|6\n2|A|B|1200.01|6\n3|A|B|mille|6\n4|A|B|900.00|5\n5|A|B|900.00|"
            "10\n6|A|B|900.00|x",
            "riga 1: stipendio fuori dai limiti (da 900.00 a 1200.00): 899.99\n"
            "riga 2: stipendio fuori dai limiti (da 900.00 a 1200.00): 1200.01\n"
            "riga 3: stipendio non valido: mille\n"
            "riga 4: livello fuori dai limiti (da 6 a 9): 5\n"
            "riga 5: livello fuori dai limiti (da 6 a 9): 10\n"
            "riga 6: livello non valido: x\n",
            "6 dipendenti, 6 problemi, 0 note", 1},
        CasoControllo{
            "notes_only",
            A + "\n\n" + "200|Bianchi|Anna|1200|9\r\n" + C + "\r" + "400|Nicol\xF2|Anna|900.00|7\n",
            "riga 2: nota: riga vuota\n"
            "riga 3: nota: stipendio non scritto con il punto e due decimali: 1200\n"
            "riga 3: nota: a capo CR LF tra righe che ne hanno un altro\n"
            "riga 4: nota: a capo fatto di un CR da solo\n"
            "riga 5: nota: cognome con byte che non sono UTF-8: Nicol?\n"
            "riga 5: nota: a capo dopo l'ultima riga\n",
            "4 dipendenti, 0 problemi, 6 note", 0},
        CasoControllo{"lone_crs_noted_once_at_the_first", A + "\r" + B + "\r" + C,
                      "riga 1: nota: a capo fatto di un CR da solo\n",
                      "3 dipendenti, 0 problemi, 1 nota", 0},
        CasoControllo{"del_in_a_name_is_a_control", A + "\n200|Bianchi|An\x7Fna|1200.00|9",
                      "riga 2: nome con un carattere di controllo: An?na\n",
                      "2 dipendenti, 1 problema, 0 note", 1},
        CasoControllo{"a_line_of_65536_bytes", A + "\n" + std::string(65536, 'x') + "\n" + B,
                      "riga 2: riga di 65536 byte, troppo lunga per un dipendente\n",
                      "2 dipendenti, 1 problema, 0 note", 1},
        CasoControllo{"a_long_line_whose_code_comes_again",
                      A + "\n100|" + std::string(65532, 'x') + "\n" + B,
                      "riga 2: codice 100 doppio: c'e' gia' alla riga 1\n"
                      "riga 2: riga di 65536 byte, troppo lunga per un dipendente\n",
                      "3 dipendenti, 2 problemi, 0 note", 1}),
    [](const auto& info) { return std::string(info.param.nome); });

// Thousands of findings, many times what the output holds between two
// writes, reach a pipe whole and in order.
TEST(Controlla, ThousandsOfFindingsReachAPipeWhole) {
    CartellaTemporanea cartella;
    std::string registro = A, attese;
    for (int riga = 2; riga <= 5000; ++riga) {
        registro += "\n" + A;
        attese += "riga " + std::to_string(riga) + ": codice 100 doppio: c'e' gia' alla riga 1\n";
    }
    ScriviFile("dipendenti.txt", registro);
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--controlla"});
    // More than 262144 bytes, four times the 65536 that a Linux pipe usually holds, so the report
    // cannot pass in one go. If the messages became much shorter, this would warn that the test
    // had lost its point.
    EXPECT_GT(e.errori.size(), std::size_t{4} << 16);
    EXPECT_EQ(e.errori, Uscita(Prefissate(attese)));
    EXPECT_EQ(e.uscita, Uscita("dipendenti.txt: 5000 dipendenti, 4999 problemi, 0 note\n"));
    EXPECT_EQ(e.stato, 1);
}

TEST(Controlla, AnotherFileAndOneThatCannotBeRead) {
    CartellaTemporanea cartella;
    ScriviFile("altro.txt", A + "\n" + A);
    // The name given takes the place of the register's, both in the file read and in the prefix of
    // the messages.
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--controlla", "altro.txt"});
    EXPECT_EQ(e.errori, Uscita("dipendenti: altro.txt: riga 2: codice 100 doppio: c'e' gia' alla "
                               "riga 1\n"));
    EXPECT_EQ(e.uscita, Uscita("altro.txt: 2 dipendenti, 1 problema, 0 note\n"));
    EXPECT_EQ(e.stato, 1);
    // A file that cannot be read has no total, so standard output stays empty, and status 2 keeps
    // this apart from the 1 of a register with problems.
    const Esecuzione manca = Esegui(cartella.Percorso(), "", {}, {"--controlla", "manca.txt"});
    EXPECT_EQ(manca.errori, Uscita("dipendenti: manca.txt: No such file or directory\n"));
    EXPECT_EQ(manca.uscita, "");
    EXPECT_EQ(manca.stato, 2);
    // A name that begins with "-", after "--".
    ScriviFile("-strano.txt", A);
    // After "--" a word is a name even if it starts with a dash; without it "-strano.txt" would be
    // taken for an option.
    const Esecuzione strano =
        Esegui(cartella.Percorso(), "", {}, {"--controlla", "--", "-strano.txt"});
    EXPECT_EQ(strano.uscita, Uscita("-strano.txt: 1 dipendente, nessun problema\n"));
    EXPECT_EQ(strano.stato, 0);
}

// ---- what reaches the screen ----

// The bytes no output may hold: ESC, BEL, and each character that changes
// the direction of the text after it or breaks its line.
const std::string NASCOSTI[] = {"\x1b",         "\x07",         "\xE2\x80\xAA", "\xE2\x80\xAB",
                                "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE", "\xE2\x81\xA6",
                                "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xE2\x80\xA8",
                                "\xE2\x80\xA9"};

// Looks for the hidden characters on both streams. A failure prints them escaped, so that the
// message itself does not send them to the screen.
void NessunoDeiNascosti(const Esecuzione& e, const std::string& dove) {
    for (const std::string& n : NASCOSTI) {
        EXPECT_EQ(e.uscita.find(n), std::string::npos)
            << dove << ": standard output holds " << testing::PrintToString(n);
        EXPECT_EQ(e.errori.find(n), std::string::npos)
            << dove << ": standard error holds " << testing::PrintToString(n);
    }
}

// Names that hold each of those characters (and, one, a control byte, so
// that the check quotes it), in a view of each, the listing and the check.
TEST(Schermo, NoCharacterThatChangesTheTextsDirectionReachesTheScreen) {
    CartellaTemporanea cartella;
    std::string registro, viste;
    // Starts after ESC and BEL, which the test on file names uses; the eleven entries left are the
    // direction and line characters.
    for (std::size_t i = 2; i < std::size(NASCOSTI); ++i) {
        // Gives 20, 30 and so on up to 120: distinct codes in rising order, so the check has
        // nothing to say about them.
        const int codice = static_cast<int>(i) * 10;
        if (!registro.empty()) registro += "\n";
        // The byte \x01 goes into the first record only. A direction character in a name is not a
        // finding for the check, so without a control byte the check would not quote the name and
        // its output would prove nothing.
        registro += N(codice) + "|Rossi" + NASCOSTI[i] + "evil|Mario" + NASCOSTI[i] +
                    (i == 2 ? "\x01" : "") + "|1000.00|6";
        viste += "4\n" + N(codice) + "\nx\n";
    }
    ScriviFile("dipendenti.txt", registro);
    // After the views comes the listing of eleven records: two full pages of four and the last one
    // take a key each, and the first key of FINE answers the pause.
    const Esecuzione menu = Esegui(cartella.Percorso(), viste + "5\nx\nx\nx\n" + FINE);
    EXPECT_EQ(menu.stato, 0) << menu.errori;
    // The three bytes of the character show as a single question mark.
    EXPECT_NE(menu.uscita.find(Uscita("\tCognome:\tRossi?evil\n")), std::string::npos)
        << menu.uscita;
    NessunoDeiNascosti(menu, "the menu's view and listing");
    const Esecuzione controllo = Esegui(cartella.Percorso(), "", {}, {"--controlla"});
    // Two question marks: one for the direction character and one for the control byte after it.
    EXPECT_NE(controllo.errori.find("nome con un carattere di controllo: Mario??"),
              std::string::npos)
        << controllo.errori;
    NessunoDeiNascosti(controllo, "the check");
}

#ifndef _WIN32
// A file name given to the check, with ESC and BEL in it, as a screen may show it.
TEST(Schermo, AFileNameGivenToTheCheckIsShownWithoutItsControls) {
    CartellaTemporanea cartella;
    // ESC and BEL are legal in a POSIX file name, which is why this test is left out on Windows.
    // The file really exists under this name; only its display changes.
    const std::string nome = "reg\x1b[31m\x07.txt";
    ScriviFile(nome, A + "\n" + A);
    const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {"--controlla", nome});
    EXPECT_EQ(e.errori,
              "dipendenti: reg?[31m?.txt: riga 2: codice 100 doppio: c'e' gia' alla "
              "riga 1\n");
    EXPECT_EQ(e.uscita, "reg?[31m?.txt: 2 dipendenti, 1 problema, 0 note\n");
    // The same name with a letter added does not exist, so the message of a failed opening is
    // tested as well.
    const Esecuzione manca = Esegui(cartella.Percorso(), "", {}, {"--controlla", nome + "x"});
    EXPECT_EQ(manca.errori, "dipendenti: reg?[31m?.txtx: No such file or directory\n");
    // An unknown option is quoted in its refusal, a third way for typed bytes to reach the screen.
    const Esecuzione opzione = Esegui(cartella.Percorso(), "", {}, {"--\x1b[2J"});
    EXPECT_EQ(opzione.errori.find("\x1b"), std::string::npos) << opzione.errori;
    for (const Esecuzione* x : {&e, &manca, &opzione}) NessunoDeiNascosti(*x, "a file name");
}
#endif

#ifndef _WIN32
TEST(Script, AStandardOutputThatCannotBeWrittenEndsTheRunBeforeAnyAnswer) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", DUE);
    Opzioni opz;
    // On Linux a write to /dev/full fails with "No space left on device", so the very first output
    // is lost.
    opz.uscita_su = "/dev/full";
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\n" + FINE, opz);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori,
              "dipendenti: scrittura dell'output non riuscita: No space left on device\n");
    // The script held a whole insert; with its prompts unseen, none of it may be carried out.
    EXPECT_EQ(LeggiFile("dipendenti.txt"), DUE);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// A transcript whose reader is gone before the program writes, the program
// started with SIGPIPE ignored: the write that fails with EPIPE ends the run
// like any other failed output, and the insert whose prompts went nowhere is
// not made.
TEST(Script, AClosedPipeWithSigpipeIgnoredIsAFailedOutput) {
    CartellaTemporanea cartella;
    const std::string uno = "100|Rossi|Mario|1000.00|6";
    ScriviFile("dipendenti.txt", uno);
    Opzioni opz;
    // The shell ignores SIGPIPE and then becomes the program through exec, which keeps ignored
    // signals ignored. The write thus returns EPIPE instead of killing the process. The last word
    // fills $0, so that "$@" is the program's command alone.
    opz.prima = {"/bin/bash", "-c", "trap '' PIPE; exec \"$@\"", "bash"};
    // The reading end is closed before the program writes, so the failure does not depend on
    // timing.
    opz.uscita_senza_lettore = true;
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\nx\n0\nx\n", opz);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, "dipendenti: scrittura dell'output non riuscita: Broken pipe\n");
    EXPECT_EQ(LeggiFile("dipendenti.txt"), uno);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// Pipes that whoever started the program left non-blocking: the program
// waits for input that has not come yet, and for room in a full pipe, as it
// waits on any other pipe; the whole listing arrives and the run ends well.
TEST(Script, NonBlockingPipesAreWaitedOnLikeAnyOther) {
    CartellaTemporanea cartella;
    std::string registro;
    // 2000 records at four to a page are 500 full pages, the number counted at the end.
    for (int codice = 1; codice <= 2000; ++codice) {
        registro += std::to_string(codice) + "|Rossi|Mario|1000.00|6\n";
    }
    ScriviFile("dipendenti.txt", registro);
    Opzioni opz;
    opz.non_bloccanti = true;
    Processo p(cartella.Percorso(), opz);
    // Once the menu has come, the program is about to read its first choice, with no input sent
    // yet.
    ASSERT_TRUE(p.Attendi(MENU)) << p.Uscita();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the menu's read finds nothing
    std::string tasti = "5\nk\n";
    // One key for each full page, besides the one already there for the end of the listing. The
    // first key of FINE then answers the pause.
    for (int pagina = 0; pagina < 500; ++pagina) tasti += "k\n";
    p.Scrivi(tasti + FINE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listing fills the pipe
    const Esecuzione e = p.Fine();
    EXPECT_EQ(e.stato, 0) << e.errori;
    EXPECT_EQ(e.errori, "");
    std::size_t pagine = 0;
    // Counts the pages by the words shown on each one that is not the last; moving on by one
    // position is enough to look past a match.
    for (std::size_t i = 0; (i = e.uscita.find("non terminato", i)) != std::string::npos; ++i) {
        ++pagine;
    }
    EXPECT_EQ(pagine, 500u);
    EXPECT_NE(e.uscita.find("FINE DIPENDENTI IN AZIENDA"), std::string::npos);
    // The transcript must end with the farewell and the last pause, so nothing was lost after the
    // listing either.
    EXPECT_EQ(e.uscita.substr(e.uscita.size() - BYE.size() - PAUSA.size()), BYE + PAUSA);
}

// Input that cannot be read is no end of a script: the program says so, at
// a terminal too, and ends with status 2.
TEST(Script, InputThatCannotBeReadIsAFailureNotAnEnd) {
    // A way of making standard input unreadable, and the reason the system gives for it.
    struct Caso {
        const char* nome;
        Opzioni opz;
        std::string motivo;
    };
    Opzioni cartella_come_ingresso, chiuso;
    // Reading from a folder fails with EISDIR; the closed input of the other case fails with
    // EBADF.
    cartella_come_ingresso.ingresso_da = ".";
    chiuso.ingresso_chiuso = true;
    for (const Caso& c : {Caso{"a folder", cartella_come_ingresso, "Is a directory"},
                          Caso{"closed", chiuso, "Bad file descriptor"}}) {
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", DUE);
        const Esecuzione e = Esegui(cartella.Percorso(), "", c.opz);
        // At the menu a true end of input gives status 0, as the first table shows, so a failed
        // read must be told apart from it.
        EXPECT_EQ(e.stato, 2) << c.nome;
        // The menu comes out whole and once: the failure appears at the first read, and the
        // program does not ask again.
        EXPECT_EQ(e.uscita, MENU) << c.nome;
        EXPECT_EQ(e.errori, "dipendenti: lettura dell'input non riuscita: " + c.motivo + "\n")
            << c.nome;
        EXPECT_EQ(LeggiFile("dipendenti.txt"), DUE);
    }
}

// The C library has the locale `nome`.
bool EsisteLocale(const char* nome) {
    // Copied into a string because the text setlocale points to may change at the next call.
    const std::string prima = setlocale(LC_CTYPE, nullptr);
    const bool c_e = setlocale(LC_CTYPE, nome) != nullptr;
    // Puts the earlier locale back, since it belongs to the whole process and the tests that
    // follow would inherit the change.
    setlocale(LC_CTYPE, prima.c_str());
    return c_e;
}

// The reasons the system gives come in the user's language, in UTF-8; the
// program's own texts do not change.
TEST(Script, TheSystemsReasonsComeInTheUsersLanguage) {
    const char* italiano = "it_IT.UTF-8";
    // Stays empty if the locale is missing, which leads to the skip below.
    std::string atteso;
    {
        const std::string prima = setlocale(LC_MESSAGES, nullptr);
        if (setlocale(LC_MESSAGES, italiano) != nullptr) {
            // Asks for the C library's messages in UTF-8, whatever encoding the process's own
            // LC_CTYPE implies.
            bind_textdomain_codeset("libc", "UTF-8");
            atteso = std::strerror(EISDIR);
        }
        setlocale(LC_MESSAGES, prima.c_str());
    }
    // The locale can exist without its translated messages, and then strerror answers in English.
    // The comparison would prove nothing in that case, so the test is skipped as it is when the
    // locale is missing.
    if (atteso.empty() || atteso == "Is a directory") {
        SALTA_FUORI_DA_CI(
            "no it_IT.UTF-8 locale with the C library's Italian messages "
            "(Debian: locales, libc-l10n, localedef -i it_IT -f UTF-8 it_IT.UTF-8)");
    }
    CartellaTemporanea cartella;
    // A folder in the register's place makes its reading fail with EISDIR, the reason whose
    // translation was taken above.
    ASSERT_TRUE(std::filesystem::create_directory("dipendenti.txt"));
    Opzioni opz;
    opz.lingua = italiano;
    const Esecuzione e = Esegui(cartella.Percorso(), "4\n100\nx\n0\nx\n", opz);
    EXPECT_NE(e.uscita.find("\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non "
                            "riuscita: " +
                            atteso + "\n"),
              std::string::npos)
        << e.uscita;
    // The menu's own prompt is still there, unchanged by the user's language.
    EXPECT_NE(e.uscita.find("\tScelta: "), std::string::npos);
}

// Once a reason has come in the user's language, salaries are still read and
// written with a point, the register's own: a salary typed in a form that the
// C library converts (an exponent), the view, the stored line.
TEST(Script, AfterAReasonInTheUsersLanguageSalariesKeepTheirPoint) {
    const char* italiano = "it_IT.UTF-8";
    // Here the locale is enough and its messages are not needed: the test waits for the program's
    // own words and not for the translated reason.
    if (!EsisteLocale(italiano)) {
        SALTA_FUORI_DA_CI("no it_IT.UTF-8 locale (Debian: locales, localedef -i it_IT -f UTF-8 "
                          "it_IT.UTF-8)");
    }
    CartellaTemporanea cartella;
    // Provokes a first failure whose reason has to be asked in the user's language, the moment at
    // which a change of locale could spread to numbers.
    ASSERT_TRUE(std::filesystem::create_directory("dipendenti.txt"));
    Opzioni opz;
    opz.lingua = italiano;
    Processo p(cartella.Percorso(), opz);
    p.Scrivi("4\n100\n");
    // The swap below must wait for the failure: if the folder went away sooner, the program could
    // find a good register and never ask for a reason.
    ASSERT_TRUE(p.Attendi("non riuscita: ")) << p.Uscita();
    ASSERT_TRUE(p.Attendi("\n")) << p.Uscita();
    std::filesystem::remove("dipendenti.txt");
    ScriviFile("dipendenti.txt", "100|Rossi|Mario|1000.00|6");
    // 1.0005e3 is 1000.5. With the comma of an Italian locale the C library would stop at the
    // point and read 1, and would write "1000,50"; both the view and the stored line must show
    // 1000.50.
    p.Scrivi("x\n1\n150\nNeri\nLuca\n1.0005e3\n7\nx\n4\n150\nx\n0\nx\n");
    const Esecuzione e = p.Fine();
    EXPECT_NE(e.uscita.find("\tStipendio:\t1000.50\n"), std::string::npos) << e.uscita;
    EXPECT_EQ(LeggiFile("dipendenti.txt"),
              Registro({"100|Rossi|Mario|1000.00|6", "150|Neri|Luca|1000.50|7"}));
}

// The transcript's file reaches its size limit in the middle of a script of
// four inserts: from then on no answer is taken, so no record goes into the
// register whose last prompt its author could not see whole.
TEST(Script, AnOutputThatFailsMidwayTakesNoFurtherAnswer) {
    CartellaTemporanea cartella;
    const std::string uno = "100|Rossi|Mario|1000.00|6";
    ScriviFile("dipendenti.txt", uno);
    std::string script;
    for (const char* codice : {"110", "120", "130", "140"}) {
        // Each insert takes seven lines, the last being the key for its pause.
        script += "1\n" + std::string(codice) + "\nNeri\nLuca\n950\n7\nx\n";
    }
    Opzioni opz;
    opz.uscita_su = cartella / "trascrizione.txt";
    // In bytes: room for at least one complete insert but not for the transcript of all four. Both
    // bounds matter, as the checks below count on a failure in the middle.
    opz.limite_file = 2048;
    const Esecuzione e = Esegui(cartella.Percorso(), script + "0\nx\n", opz);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, "dipendenti: scrittura dell'output non riuscita: File too large\n");
    const std::string trascrizione = LeggiFile(cartella / "trascrizione.txt").value_or("");
    std::size_t livelli = 0;
    // Counts the level prompts that reached the file whole; one cut by the limit is not found.
    for (std::size_t i = trascrizione.find(L); i != std::string::npos;
         i = trascrizione.find(L, i + 1)) {
        ++livelli;
    }
    const std::string registro = LeggiFile("dipendenti.txt").value_or("");
    // The register starts as one line without a break, so each record added brings one break and
    // their number is that of the new records.
    const auto nuovi = static_cast<std::size_t>(std::count(registro.begin(), registro.end(), '\n'));
    // Without a stored record the next check would hold trivially, as 0 is never more than the
    // prompts seen.
    EXPECT_GE(nuovi, 1u) << "the limit came before the first insert: the test proves little";
    EXPECT_LE(nuovi, livelli) << "a record whose level prompt was not seen\n" << registro;
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// A failed output ends the input wherever the program waits for it, at the
// menu, at a field or at the pause after a change: no answer after it is
// taken, the menu's loop ends, and so does the program. Each time the
// transcript's size limit falls one byte short of that prompt.
TEST(Script, AFailedOutputEndsTheInputWhereverTheProgramWaits) {
    // The whole script makes two inserts, 150 and 160. The second must never be stored when the
    // output fails during the first.
    const std::string uno = "100|Rossi|Mario|1000.00|6";
    const std::string script =
        "1\n150\nNeri\nLuca\n950\n7\nx\n1\n160\nVerdi\nPaola\n950\n7\nx\n0\nx\n";
    // The transcript of a run without a limit. The cases below take from it the place to fail at
    // and the text expected up to there.
    std::string intera;
    {
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", uno);
        Opzioni opz;
        opz.uscita_su = cartella / "trascrizione.txt";
        ASSERT_EQ(Esegui(cartella.Percorso(), script, opz).stato, 0);
        intera = LeggiFile(cartella / "trascrizione.txt").value_or("");
    }
    // Where the program waits, the prompt it shows there, and the register that must be left.
    struct Caso {
        const char* dove;
        std::string prompt;  // its first appearance
        std::string registro;
    };
    // At the menu and at a field nothing has been stored yet, so the register stays as it was. The
    // pause comes after the change, so there 150 is already in and has to remain.
    for (const Caso& c : {Caso{"the menu", "\tScelta: ", uno},
                          Caso{"a field", "\tInserisci Cognome: ", uno},
                          Caso{"the pause", PAUSA, Registro({uno, "150|Neri|Luca|950.00|7"})}}) {
        const std::size_t dove = intera.find(c.prompt);
        ASSERT_NE(dove, std::string::npos) << c.dove;
        // The last byte of the prompt is the first that does not fit. For a prompt of 10 bytes at
        // position 100 the limit is 109, and byte 109, its last, is lost.
        const std::size_t limite = dove + c.prompt.size() - 1;
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", uno);
        Opzioni opz;
        opz.uscita_su = cartella / "trascrizione.txt";
        opz.limite_file = static_cast<long>(limite);
        const Esecuzione e = Esegui(cartella.Percorso(), script, opz);
        EXPECT_EQ(e.stato, 2) << c.dove;
        EXPECT_EQ(e.errori, "dipendenti: scrittura dell'output non riuscita: File too large\n")
            << c.dove;
        // All that fits has to be written, not only the blocks that were complete before the
        // failure.
        EXPECT_EQ(LeggiFile(cartella / "trascrizione.txt"), intera.substr(0, limite)) << c.dove;
        EXPECT_EQ(LeggiFile("dipendenti.txt"), c.registro) << c.dove;
        EXPECT_FALSE(Esiste("dipendenti_appo.txt")) << c.dove;
    }
}
#endif

}  // namespace
