// Scripted use, the program's extension beyond the console dialogue: the exit
// status tells the script what happened, every failure or refused answer also
// writes "dipendenti: riga N: TEXT" on standard error, N being the script's
// line; the transcript on standard output is the same as ever.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <libintl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "processo.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;

const std::string DUE = Registro({"100|Rossi|Mario|1000.00|6", "200|Bianchi|Anna|1200.00|9"});
const std::string FINE = "x\n0\nx\n";  // the pause's key, 0, the last key
const std::string L = "\tInserisci Livello: ";

struct Script {
    const char* nome;
    std::optional<std::string> registro;  // nullopt: no register
    std::string input;
    int stato;
    std::string errori;  // standard error, line by line
};

class ScriptTest : public ::testing::TestWithParam<Script> {};

TEST_P(ScriptTest, StatusAndDiagnostics) {
    const Script& s = GetParam();
    CartellaTemporanea cartella;
    if (s.registro) ScriviFile("dipendenti.txt", *s.registro);
    const Esecuzione e = Esegui(cartella.Percorso(), s.input);
    EXPECT_EQ(e.stato, s.stato) << e.uscita;
    EXPECT_EQ(e.errori, Uscita(s.errori));
}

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
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950,50\n7\n" + FINE);
    EXPECT_EQ(e.stato, 0) << e.errori;
    EXPECT_EQ(LeggiFile("dipendenti.txt"),
              Registro({"100|Rossi|Mario|1000.00|6", "150|Neri|Luca|950.50|7",
                        "200|Bianchi|Anna|1200.00|9"}));
}

TEST(Argomenti, HelpAndVersionAnswerAndEnd) {
    CartellaTemporanea cartella;
    for (const char* aiuto : {"--help", "-h"}) {
        const Esecuzione e = Esegui(cartella.Percorso(), "", {}, {aiuto});
        EXPECT_EQ(e.stato, 0);
        EXPECT_EQ(e.uscita.rfind("Uso: dipendenti", 0), 0u) << e.uscita;
        for (const char* parte : {"dipendenti.txt", ": > dipendenti.txt", "Stato di uscita",
                                  "dipendenti: riga N", "man dipendenti"}) {
            EXPECT_NE(e.uscita.find(parte), std::string::npos) << parte;
        }
    }
    const Esecuzione v = Esegui(cartella.Percorso(), "", {}, {"--version"});
    EXPECT_EQ(v.stato, 0);
    EXPECT_EQ(v.uscita, Uscita(std::string("dipendenti ") + DIPENDENTI_VERSIONE + "\n"));
    // Any other argument is ignored, as ever.
    const Esecuzione altro = Esegui(cartella.Percorso(), "0\nx\n", {}, {"--boh"});
    EXPECT_EQ(altro.uscita, Uscita(MENU + BYE + PAUSA));
}

#ifndef _WIN32
TEST(Script, AStandardOutputThatCannotBeWrittenEndsTheRunBeforeAnyAnswer) {
    CartellaTemporanea cartella;
    ScriviFile("dipendenti.txt", DUE);
    Opzioni opz;
    opz.uscita_su = "/dev/full";
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\n" + FINE, opz);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori,
              "dipendenti: scrittura dell'output non riuscita: No space left on device\n");
    EXPECT_EQ(LeggiFile("dipendenti.txt"), DUE);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// A reader of the transcript that goes away, where the program was started
// with SIGPIPE ignored: the write that fails with EPIPE ends the run like any
// other failed output, and the insert whose prompts went nowhere is not made.
TEST(Script, AClosedPipeWithSigpipeIgnoredIsAFailedOutput) {
    CartellaTemporanea cartella;
    const std::string uno = "100|Rossi|Mario|1000.00|6";
    ScriviFile("dipendenti.txt", uno);
    Opzioni opz;
    opz.prima = {"/bin/bash", "-c",
                 "trap '' PIPE; \"$@\" | head -c 100 > /dev/null; exit ${PIPESTATUS[0]}", "bash"};
    const Esecuzione e = Esegui(cartella.Percorso(), "1\n150\nNeri\nLuca\n950\n7\nx\n0\nx\n", opz);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, "dipendenti: scrittura dell'output non riuscita: Broken pipe\n");
    EXPECT_EQ(LeggiFile("dipendenti.txt"), uno);
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}

// Input that cannot be read is no end of a script: the program says so, at
// a terminal too, and ends with status 2.
TEST(Script, InputThatCannotBeReadIsAFailureNotAnEnd) {
    struct Caso {
        const char* nome;
        Opzioni opz;
        std::string motivo;
    };
    Opzioni cartella_come_ingresso, chiuso;
    cartella_come_ingresso.ingresso_da = ".";
    chiuso.ingresso_chiuso = true;
    for (const Caso& c : {Caso{"a folder", cartella_come_ingresso, "Is a directory"},
                          Caso{"closed", chiuso, "Bad file descriptor"}}) {
        CartellaTemporanea cartella;
        ScriviFile("dipendenti.txt", DUE);
        const Esecuzione e = Esegui(cartella.Percorso(), "", c.opz);
        EXPECT_EQ(e.stato, 2) << c.nome;
        EXPECT_EQ(e.uscita, MENU) << c.nome;
        EXPECT_EQ(e.errori, "dipendenti: lettura dell'input non riuscita: " + c.motivo + "\n")
            << c.nome;
        EXPECT_EQ(LeggiFile("dipendenti.txt"), DUE);
    }
}

// The reasons the system gives come in the user's language, in UTF-8; the
// program's own texts do not change.
TEST(Script, TheSystemsReasonsComeInTheUsersLanguage) {
    const char* italiano = "it_IT.UTF-8";
    std::string atteso;
    {
        const std::string prima = setlocale(LC_MESSAGES, nullptr);
        if (setlocale(LC_MESSAGES, italiano) != nullptr) {
            bind_textdomain_codeset("libc", "UTF-8");
            atteso = std::strerror(EISDIR);
        }
        setlocale(LC_MESSAGES, prima.c_str());
    }
    if (atteso.empty() || atteso == "Is a directory") {
        SALTA_FUORI_DA_CI(
            "no it_IT.UTF-8 locale with the C library's Italian messages "
            "(Debian: locales, libc-l10n, localedef -i it_IT -f UTF-8 it_IT.UTF-8)");
    }
    CartellaTemporanea cartella;
    ASSERT_TRUE(std::filesystem::create_directory("dipendenti.txt"));
    Opzioni opz;
    opz.lingua = italiano;
    const Esecuzione e = Esegui(cartella.Percorso(), "4\n100\nx\n0\nx\n", opz);
    EXPECT_NE(e.uscita.find("\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non "
                            "riuscita: " +
                            atteso + "\n"),
              std::string::npos)
        << e.uscita;
    EXPECT_NE(e.uscita.find("\tScelta: "), std::string::npos);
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
        script += "1\n" + std::string(codice) + "\nNeri\nLuca\n950\n7\nx\n";
    }
    Opzioni opz;
    opz.uscita_su = cartella / "trascrizione.txt";
    opz.limite_file = 2048;
    const Esecuzione e = Esegui(cartella.Percorso(), script + "0\nx\n", opz);
    EXPECT_EQ(e.stato, 2);
    EXPECT_EQ(e.errori, "dipendenti: scrittura dell'output non riuscita: File too large\n");
    const std::string trascrizione = LeggiFile(cartella / "trascrizione.txt").value_or("");
    std::size_t livelli = 0;
    for (std::size_t i = trascrizione.find(L); i != std::string::npos;
         i = trascrizione.find(L, i + 1)) {
        ++livelli;
    }
    const std::string registro = LeggiFile("dipendenti.txt").value_or("");
    const auto nuovi = static_cast<std::size_t>(std::count(registro.begin(), registro.end(), '\n'));
    EXPECT_GE(nuovi, 1u) << "the limit came before the first insert: the test proves little";
    EXPECT_LE(nuovi, livelli) << "a record whose level prompt was not seen\n" << registro;
    EXPECT_FALSE(Esiste("dipendenti_appo.txt"));
}
#endif

}  // namespace
