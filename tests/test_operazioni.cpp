// The five operations, in process: a scripted dialogue on a register in a
// temporary folder, checked by transcript and by the register's bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "console_finta.hpp"
#include "dipendente.hpp"
#include "operazioni.hpp"
#include "registro.hpp"
#include "supporto.hpp"
#include "testi.hpp"

namespace {

using namespace testi;
using Operazione = EsitoOperazione (*)(Console&);

const std::string R100 = "100|Rossi|Mario|1000.00|6";
const std::string R150 = "150|Neri|Luca|950.00|7";
const std::string R200 = "200|Bianchi|Anna|1200.00|9";
const std::string R300 = "300|Verdi|Paola|900.00|8";
struct Caso {
    const char* nome;
    Operazione operazione;
    std::optional<std::string> prima;  // nullopt: no register
    std::string input;
    std::optional<std::string> dopo;
    std::string trascrizione;
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nome;
}

class OperazioneTest : public ::testing::TestWithParam<Caso> {};

// The register's file as the platform tells it: which file, its size and
// times; nothing when there is none.
std::optional<piattaforma::Identita> IdentitaDelRegistro() {
    piattaforma::Identita id;
    const piattaforma::Descrittore fd = piattaforma::Sistema().ApriLettura(FILE_DIPENDENTI, id);
    if (fd == piattaforma::NESSUN_FILE) return std::nullopt;
    piattaforma::Sistema().Chiudi(fd);
    return id;
}

TEST_P(OperazioneTest, DialogueAndRegister) {
    const Caso& c = GetParam();
    CartellaTemporanea cartella;
    if (c.prima) ScriviFile(FILE_DIPENDENTI, *c.prima);
    const auto prima = IdentitaDelRegistro();
    ConsoleFinta f(c.input);
    EXPECT_EQ(c.operazione(f.con), EsitoOperazione::Completata);
    EXPECT_EQ(f.Trascrizione(), c.trascrizione);
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), c.dopo);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
    // An operation that decided nothing leaves the very file as it was:
    // not replaced, not even by a copy of it, its times unmoved.
    const bool nulla_deciso = c.operazione == VisualizzaDipendente ||
                              c.trascrizione.find("Chiave Duplicata") != std::string::npos ||
                              c.trascrizione.find("NON ESISTE") != std::string::npos;
    if (nulla_deciso && prima) {
        const auto dopo = IdentitaDelRegistro();
        ASSERT_TRUE(dopo.has_value());
        EXPECT_TRUE(dopo->StessoStato(*prima)) << "the register's file was replaced";
    }
}

const std::string DUE = Registro({R100, R200});

INSTANTIATE_TEST_SUITE_P(
    Inserimento, OperazioneTest,
    ::testing::Values(
        Caso{"between", InserisciDipendente, DUE, "150\nNeri\nLuca\n950\n7\n",
             Registro({R100, R150, R200}), INS + CAMPI + Inserito(150)},
        Caso{"before_first", InserisciDipendente, DUE, "50\nA\nB\n900\n6\n",
             Registro({"50|A|B|900.00|6", R100, R200}), INS + CAMPI + Inserito(50)},
        Caso{"after_last", InserisciDipendente, DUE, "300\nVerdi\nPaola\n900\n8\n",
             Registro({R100, R200, R300}), INS + CAMPI + Inserito(300)},
        Caso{"after_last_line_ending_in_break", InserisciDipendente, DUE + A_CAPO,
             "300\nVerdi\nPaola\n900\n8\n", Registro({R100, R200, R300}),
             INS + CAMPI + Inserito(300)},
        Caso{"lf_lines_kept_the_new_one_ends_in_lf_too", InserisciDipendente,
             R100 + "\n" + R200 + "\n" + R300, "150\nNeri\nLuca\n950\n7\n",
             R100 + "\n" + R150 + "\n" + R200 + "\n" + R300, INS + CAMPI + Inserito(150)},
        Caso{"a_ctrl_z_byte_is_copied_and_reading_goes_on", InserisciDipendente,
             Registro({"100|Ro\x1assi|Mario|1000.00|6", R200}), "300\nVerdi\nPaola\n900\n8\n",
             Registro({"100|Ro\x1assi|Mario|1000.00|6", R200, R300}), INS + CAMPI + Inserito(300)},
        Caso{"before_the_only_record", InserisciDipendente, R100, "50\nA\nB\n900\n6\n",
             Registro({"50|A|B|900.00|6", R100}), INS + CAMPI + Inserito(50)},
        Caso{"into_zero_bytes", InserisciDipendente, std::string(), "5\nA\nB\n1000\n6\n",
             "5|A|B|1000.00|6", INS + CAMPI + Inserito(5)},
        Caso{"duplicate_asks_no_field", InserisciDipendente, DUE, "200\nA\nB\n1000\n6\n", DUE,
             INS + Duplicato(200)},
        Caso{"duplicate_crlf_register_untouched", InserisciDipendente,
             R100 + "\r\n" + R200 + "\r\n", "100\n", R100 + "\r\n" + R200 + "\r\n",
             INS + Duplicato(100)},
        Caso{"no_register", InserisciDipendente, std::nullopt, "5\nA\nB\n1000\n6\n", std::nullopt,
             INS + MANCANTE}),
    [](const auto& info) { return std::string(info.param.nome); });

const std::string TRE = Registro({R100, R200, R300});
const std::string TROVATO_200 = TrovatoPerAggiornare(200);

INSTANTIATE_TEST_SUITE_P(
    Aggiornamento, OperazioneTest,
    ::testing::Values(
        Caso{"first", AggiornaDipendente, TRE, "100\nRossi\nMario Luigi\n1100\n7\n",
             Registro({"100|Rossi|Mario Luigi|1100.00|7", R200, R300}),
             AGG + TrovatoPerAggiornare(100) + CAMPI + Aggiornato(100)},
        Caso{"last_keeps_no_break", AggiornaDipendente, DUE, "200\nB\nA\n1000\n6\n",
             Registro({R100, "200|B|A|1000.00|6"}), AGG + TROVATO_200 + CAMPI + Aggiornato(200)},
        Caso{"same_values_same_bytes", AggiornaDipendente, TRE, "200\nBianchi\nAnna\n1200\n9\n",
             TRE, AGG + TROVATO_200 + CAMPI + Aggiornato(200)},
        Caso{"salary_rewritten_in_register_form", AggiornaDipendente, "200|Bianchi|Anna|1200|9",
             "200\nBianchi\nAnna\n1200\n9\n", R200, AGG + TROVATO_200 + CAMPI + Aggiornato(200)},
        Caso{"keeps_a_crlf_break", AggiornaDipendente, R200 + "\r\n" + R300, "200\nB\nA\n1000\n6\n",
             "200|B|A|1000.00|6\r\n" + R300, AGG + TROVATO_200 + CAMPI + Aggiornato(200)},
        Caso{"every_line_with_the_code", AggiornaDipendente, Registro({R200, R200}),
             "200\nX\nY\n1000\n6\nZ\nW\n900\n7\n",
             Registro({"200|X|Y|1000.00|6", "200|Z|W|900.00|7"}),
             AGG + TROVATO_200 + CAMPI + TROVATO_200 + CAMPI + Aggiornato(200)},
        Caso{"missing_code", AggiornaDipendente, TRE, "150\n", TRE, AGG + NonEsiste(150)},
        Caso{"no_register", AggiornaDipendente, std::nullopt, "150\n", std::nullopt,
             AGG + MANCANTE}),
    [](const auto& info) { return std::string(info.param.nome); });

INSTANTIATE_TEST_SUITE_P(
    Cancellazione, OperazioneTest,
    ::testing::Values(Caso{"first", CancellaDipendente, TRE, "100\n", Registro({R200, R300}),
                           CAN + Cancellato(100)},
                      Caso{"middle", CancellaDipendente, TRE, "200\n", Registro({R100, R300}),
                           CAN + Cancellato(200)},
                      Caso{"last_drops_the_break_before_it", CancellaDipendente, TRE, "300\n",
                           Registro({R100, R200}), CAN + Cancellato(300)},
                      Caso{"last_of_a_register_ending_in_break", CancellaDipendente, TRE + A_CAPO,
                           "300\n", Registro({R100, R200}), CAN + Cancellato(300)},
                      Caso{"only_record", CancellaDipendente, R100, "100\n", std::string(),
                           CAN + Cancellato(100)},
                      Caso{"every_line_with_the_code", CancellaDipendente,
                           Registro({R100, R200, R200}), "200\n", R100, CAN + Cancellato(200)},
                      Caso{"missing_code", CancellaDipendente, TRE, "150\n", TRE,
                           CAN + NonEsiste(150)},
                      Caso{"zero_bytes", CancellaDipendente, std::string(), "150\n", std::string(),
                           CAN + NonEsiste(150)},
                      Caso{"no_register", CancellaDipendente, std::nullopt, "150\n", std::nullopt,
                           CAN + MANCANTE}),
    [](const auto& info) { return std::string(info.param.nome); });

const std::string BLOCCO_200 = BloccoMostrato(200, "Bianchi", "Anna", "1200.00", 9);
const std::string TROVATO_VIS_200 = TrovatoPerVedere(200);

INSTANTIATE_TEST_SUITE_P(Visualizzazione, OperazioneTest,
                         ::testing::Values(Caso{"last_line", VisualizzaDipendente, DUE, "200\n",
                                                DUE, VIS + TROVATO_VIS_200 + BLOCCO_200},
                                           Caso{"missing_code", VisualizzaDipendente, DUE, "150\n",
                                                DUE, VIS + NonEsiste(150)},
                                           Caso{"zero_bytes", VisualizzaDipendente, std::string(),
                                                "0\n", std::string(), VIS + NonEsiste(0)},
                                           Caso{"no_register", VisualizzaDipendente, std::nullopt,
                                                "1\n", std::nullopt, VIS + MANCANTE}),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- registers edited by hand ----

const std::string BOM = "\xEF\xBB\xBF";
const std::string CR3 = R100 + "\r" + R200 + "\r" + R300;  // a classic Mac editor's line ends
const std::string CRLF2 = R100 + "\r\n" + R200;
const std::string RABC = "abc|Bianchi|Anna|1150.50|8";
// Records with an empty line, a line of blanks and a line without a code between them.
const std::string MISTO = R100 + "\n\n  \t\n" + RABC + "\n" + R200;
const std::string LUNGA = "abc" + std::string(100'000, 'x');
const std::string A_B = "A\nB\n900\n6\n";
const std::string NUOVO_A_B = "|A|B|900.00|6";
// The replacement refused because another copy holds the name (EBUSY).
const std::string SOSTITUZIONE_OCCUPATA =
    "\tERRORE: Sostituzione del file dei dipendenti (dipendenti.txt) non riuscita: "
    "Device or resource busy\n";

INSTANTIATE_TEST_SUITE_P(
    AMano, OperazioneTest,
    ::testing::Values(
        Caso{"cr_delete_middle", CancellaDipendente, CR3, "200\n", R100 + "\r" + R300,
             CAN + Cancellato(200)},
        Caso{"cr_delete_last", CancellaDipendente, CR3, "300\n", R100 + "\r" + R200,
             CAN + Cancellato(300)},
        Caso{"cr_update_first", AggiornaDipendente, CR3, "100\n" + A_B,
             "100" + NUOVO_A_B + "\r" + R200 + "\r" + R300,
             AGG + TrovatoPerAggiornare(100) + CAMPI + Aggiornato(100)},
        Caso{"cr_insert_between", InserisciDipendente, CR3, "150\n" + A_B,
             R100 + "\r150" + NUOVO_A_B + "\r" + R200 + "\r" + R300, INS + CAMPI + Inserito(150)},
        Caso{"cr_insert_at_the_end", InserisciDipendente, CR3, "400\n" + A_B,
             CR3 + "\r400" + NUOVO_A_B, INS + CAMPI + Inserito(400)},
        Caso{"cr_view_last", VisualizzaDipendente, CR3, "300\n", CR3,
             VIS + TrovatoPerVedere(300) + BloccoMostrato(300, "Verdi", "Paola", "900.00", 8)},
        Caso{"crlf_insert_between", InserisciDipendente, CRLF2, "150\n" + A_B,
             R100 + "\r\n150" + NUOVO_A_B + "\r\n" + R200, INS + CAMPI + Inserito(150)},
        Caso{"crlf_insert_at_the_end", InserisciDipendente, CRLF2, "300\n" + A_B,
             CRLF2 + "\r\n300" + NUOVO_A_B, INS + CAMPI + Inserito(300)},
        Caso{"bom_view_first", VisualizzaDipendente, BOM + DUE, "100\n", BOM + DUE,
             VIS + TrovatoPerVedere(100) + BloccoMostrato(100, "Rossi", "Mario", "1000.00", 6)},
        Caso{"bom_insert_of_the_first_code_is_a_duplicate", InserisciDipendente, BOM + DUE,
             "100\n" + A_B, BOM + DUE, INS + Duplicato(100)},
        Caso{"bom_insert_before_first", InserisciDipendente, BOM + DUE, "50\n" + A_B,
             BOM + Registro({"50" + NUOVO_A_B, R100, R200}), INS + CAMPI + Inserito(50)},
        Caso{"bom_delete_first", CancellaDipendente, BOM + DUE, "100\n", BOM + R200,
             CAN + Cancellato(100)},
        Caso{"bom_delete_0_finds_nothing", CancellaDipendente, BOM + DUE, "0\n", BOM + DUE,
             CAN + NonEsiste(0)},
        Caso{"lines_without_a_code_no_code_finds", CancellaDipendente, MISTO, "0\n", MISTO,
             CAN + NonEsiste(0)},
        Caso{"lines_without_a_code_no_view_finds", VisualizzaDipendente, MISTO, "0\n", MISTO,
             VIS + NonEsiste(0)},
        Caso{"lines_without_a_code_kept_by_an_insert", InserisciDipendente, MISTO, "150\n" + A_B,
             R100 + "\n\n  \t\n" + RABC + "\n150" + NUOVO_A_B + "\n" + R200,
             INS + CAMPI + Inserito(150)},
        Caso{"lines_without_a_code_kept_by_an_update", AggiornaDipendente, MISTO, "200\n" + A_B,
             R100 + "\n\n  \t\n" + RABC + "\n200" + NUOVO_A_B,
             AGG + TROVATO_200 + CAMPI + Aggiornato(200)},
        Caso{"only_a_line_break_has_no_record_0", InserisciDipendente, "\n", "0\n" + A_B,
             "\n0" + NUOVO_A_B, INS + CAMPI + Inserito(0)},
        Caso{"a_long_line_kept_whole", CancellaDipendente, LUNGA + "\n" + R100 + "\n" + R200,
             "100\n", LUNGA + "\n" + R200, CAN + Cancellato(100)},
        Caso{"a_long_line_before_the_last_dropped", CancellaDipendente, LUNGA + "\r\n" + R100,
             "100\n", LUNGA, CAN + Cancellato(100)},
        Caso{"out_of_order_duplicate_met_after_the_new_record", InserisciDipendente,
             Registro({R100, R300, R200}), "200\n" + A_B, Registro({R100, R300, R200}),
             INS + CAMPI + Duplicato(200)}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST(StampaDipendenti, HandEditedLinesBlankOnesLeftOutControlBytesShownAsQuestionMarks) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, BOM + MISTO + "\r\n \r" + "300|\x1b[2JVerdi\x07|Paola|900.00|8");
    ConsoleFinta f("\n\n");
    EXPECT_EQ(StampaDipendenti(f.con), EsitoOperazione::Completata);
    EXPECT_EQ(f.Trascrizione(), Elenco({BloccoMostrato(100, "Rossi", "Mario", "1000.00", 6),
                                        BloccoMostrato(0, "Bianchi", "Anna", "1150.50", 8),
                                        BloccoMostrato(200, "Bianchi", "Anna", "1200.00", 9),
                                        BloccoMostrato(300, "?[2JVerdi?", "Paola", "900.00", 8)},
                                       "[CLS]"));
}

TEST(Visualizzazione, C1ControlsAndBytesOfNoCharacterInTheRegisterAreShownAsQuestionMarks) {
    CartellaTemporanea cartella;
    const std::string registro =
        Registro({"100|Ro\xC2\x9B"
                  "2Jssi|Mar\xED"
                  "a|1000.00|6",
                  "200|Nicol\xC3\xB2|\xC2\x85\xFF|900.00|7"});
    ScriviFile(FILE_DIPENDENTI, registro);
    ConsoleFinta vista("100\n");
    VisualizzaDipendente(vista.con);
    EXPECT_EQ(vista.Trascrizione(),
              VIS + TrovatoPerVedere(100) + BloccoMostrato(100, "Ro?2Jssi", "Mar?a", "1000.00", 6));
    ConsoleFinta elenco("\n");
    StampaDipendenti(elenco.con);
    EXPECT_EQ(elenco.Trascrizione(),
              Elenco({BloccoMostrato(100, "Ro?2Jssi", "Mar?a", "1000.00", 6),
                      BloccoMostrato(200, "Nicol\xC3\xB2", "??", "900.00", 7)},
                     "[CLS]"));
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), registro);
}

#ifndef _WIN32
TEST(Inserimento, ADuplicateMetAfterTheNewRecordLeavesTheSameFile) {
    CartellaTemporanea cartella;
    const std::string fuori_ordine = Registro({R100, R300, R200});
    ScriviFile(FILE_DIPENDENTI, fuori_ordine);
    struct stat prima, dopo;
    ASSERT_EQ(stat(FILE_DIPENDENTI, &prima), 0);
    ConsoleFinta f("200\n" + A_B);
    InserisciDipendente(f.con);
    ASSERT_EQ(stat(FILE_DIPENDENTI, &dopo), 0);
    EXPECT_EQ(prima.st_ino, dopo.st_ino);  // not replaced, not even by a copy
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), fuori_ordine);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}
#endif

// ---- end of input in the middle of an operation ----

struct CasoFine {
    const char* nome;
    Operazione operazione;
    std::string input;
};

class FineInputTest : public ::testing::TestWithParam<CasoFine> {};

TEST_P(FineInputTest, AbandonsTheOperationAndChangesNothing) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    ConsoleFinta f(GetParam().input);
    EXPECT_EQ(GetParam().operazione(f.con), EsitoOperazione::InputTerminato);
    const std::string t = f.Trascrizione();
    EXPECT_NE(t.find("\n\tERRORE:"), std::string::npos) << t;
    EXPECT_EQ(t.find("INSERITO"), std::string::npos);
    EXPECT_EQ(t.find("AGGIORNATO"), std::string::npos);
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}

INSTANTIATE_TEST_SUITE_P(
    Fine, FineInputTest,
    ::testing::Values(CasoFine{"insert_at_code", InserisciDipendente, ""},
                      CasoFine{"insert_at_surname", InserisciDipendente, "150\n"},
                      CasoFine{"insert_at_level", InserisciDipendente, "150\nA\nB\n1000\n"},
                      CasoFine{"insert_append_at_salary", InserisciDipendente, "400\nA\nB\n"},
                      CasoFine{"update_at_name", AggiornaDipendente, "200\nA\n"},
                      CasoFine{"delete_at_code", CancellaDipendente, "abc\n"},
                      CasoFine{"view_at_code", VisualizzaDipendente, "-1\n"}),
    [](const auto& info) { return std::string(info.param.nome); });

// Input that cannot be read in the middle of an insert: not an answer, not
// the end of a script either, and the register is as it was.
TEST(FineInput, InputThatCannotBeReadAbandonsTheOperation) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    ConsoleFinta f("150\nNeri\n");
    f.servizi.FallisceAllaFine(EIO);
    EXPECT_EQ(InserisciDipendente(f.con), EsitoOperazione::InputTerminato);
    EXPECT_EQ(f.con.IngressoFallito(), EIO);
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}

// ---- listing ----

TEST(StampaDipendenti, FourRecordsToAScreen) {
    for (int n : {0, 3, 4, 5, 8}) {
        CartellaTemporanea cartella;
        std::string registro;
        for (int i = 1; i <= n; ++i) {
            registro +=
                (i > 1 ? "\n" : "") + std::to_string(i) + "|C" + std::to_string(i) + "|N|1000.00|6";
        }
        ScriviFile(FILE_DIPENDENTI, registro);
        ConsoleFinta f("\n\n\n");
        EXPECT_EQ(StampaDipendenti(f.con), EsitoOperazione::Completata);
        std::vector<std::string> blocchi;
        for (int i = 1; i <= n; ++i)
            blocchi.push_back(BloccoMostrato(i, "C" + N(i), "N", "1000.00", 6));
        EXPECT_EQ(f.Trascrizione(), Elenco(blocchi, "[CLS]")) << n << " records";
    }
}

TEST(StampaDipendenti, MissingRegisterWarnsOnTheClearedScreen) {
    CartellaTemporanea cartella;
    ConsoleFinta f("");
    StampaDipendenti(f.con);
    EXPECT_EQ(f.Trascrizione(),
              "\t********* STAMPA DIPENDENTI *************\n"
              "\tPremere un tasto per visualizzare i dipendenti in azienda...[CLS]" +
                  MANCANTE);
}

// ---- a sequence of operations on one register ----

struct PassoDellaSequenza {
    Operazione operazione;
    std::string input;
    std::string dopo;
};

TEST(Sequenza, TheRegisterKeepsItsFormThroughMixedOperations) {
    const std::vector<PassoDellaSequenza> passi = {
        {InserisciDipendente, "5\nA\nB\n1000\n6\n", "5|A|B|1000.00|6"},
        {InserisciDipendente, "3\nC\nD\n900\n7\n", Registro({"3|C|D|900.00|7", "5|A|B|1000.00|6"})},
        {InserisciDipendente, "9\nE\nF\n1200\n9\n",
         Registro({"3|C|D|900.00|7", "5|A|B|1000.00|6", "9|E|F|1200.00|9"})},
        {CancellaDipendente, "9\n", Registro({"3|C|D|900.00|7", "5|A|B|1000.00|6"})},
        {InserisciDipendente, "7\nG\nH\n950.5\n8\n",
         Registro({"3|C|D|900.00|7", "5|A|B|1000.00|6", "7|G|H|950.50|8"})},
        {AggiornaDipendente, "7\nG\nI\n1000\n6\n",
         Registro({"3|C|D|900.00|7", "5|A|B|1000.00|6", "7|G|I|1000.00|6"})},
        {CancellaDipendente, "3\n", Registro({"5|A|B|1000.00|6", "7|G|I|1000.00|6"})},
        {InserisciDipendente, "5\n", Registro({"5|A|B|1000.00|6", "7|G|I|1000.00|6"})},
        {CancellaDipendente, "7\n", "5|A|B|1000.00|6"},
        {CancellaDipendente, "5\n", ""},
        {InserisciDipendente, "0\nZ\nZ\n900\n6\n", "0|Z|Z|900.00|6"},
    };
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, "");
    for (std::size_t i = 0; i < passi.size(); ++i) {
        ConsoleFinta f(passi[i].input);
        EXPECT_EQ(passi[i].operazione(f.con), EsitoOperazione::Completata) << "step " << i;
        EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), passi[i].dopo) << "step " << i;
        EXPECT_FALSE(Esiste(FILE_APPOGGIO)) << "step " << i;
    }
}

// ---- a register many times the size of the buffers ----

// A register of 30,000 lines (about 1 MB), every fifth with a CR LF break:
// codes 0 to 4999 four lines each, then 10,000 lines of code 7000 (about
// 300 KB, more than the read and write buffers together).
struct RigaGrande {
    std::string testo;
    std::string a_capo;
};

std::vector<RigaGrande> RigheGrandi(bool a_capo_finale) {
    std::vector<RigaGrande> righe;
    for (int i = 0; i < 30000; ++i) {
        const int codice = i < 20000 ? i / 4 : 7000;
        righe.push_back(
            {N(codice) + "|Cognome" + N(i) + "|Nome|1000.00|6", i % 5 == 4 ? "\r\n" : "\n"});
    }
    if (!a_capo_finale) righe.back().a_capo.clear();
    return righe;
}

std::string Unisci(const std::vector<RigaGrande>& righe) {
    std::string testo;
    for (const RigaGrande& r : righe) testo += r.testo + r.a_capo;
    return testo;
}

// Runs one operation on `prima` and gives the register it leaves.
std::optional<std::string> DopoOperazione(Operazione operazione, const std::string& prima,
                                          const std::string& input, const std::string& atteso) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, prima);
    ConsoleFinta f(input);
    EXPECT_EQ(operazione(f.con), EsitoOperazione::Completata);
    EXPECT_NE(f.Trascrizione().find(atteso), std::string::npos) << f.Trascrizione().substr(0, 500);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
    return LeggiFile(FILE_DIPENDENTI);
}

// A register of a megabyte against the expected one: where they differ, not
// the whole of both.
void StessiByte(const std::optional<std::string>& ottenuto, const std::string& atteso) {
    ASSERT_TRUE(ottenuto.has_value());
    const std::size_t n = std::min(ottenuto->size(), atteso.size());
    std::size_t i = 0;
    while (i < n && (*ottenuto)[i] == atteso[i]) ++i;
    const std::size_t da = i < 40 ? 0 : i - 40;
    EXPECT_TRUE(*ottenuto == atteso) << ottenuto->size() << " bytes instead of " << atteso.size()
                                     << ", first difference at " << i << ":\n"
                                     << ottenuto->substr(da, 80) << "\ninstead of\n"
                                     << atteso.substr(da, 80);
}

TEST(RegistroGrande, DeleteDropsRunsOfLinesAcrossBufferRefills) {
    for (const bool a_capo_finale : {false, true}) {
        const auto righe = RigheGrandi(a_capo_finale);
        // The last 10,000 lines go: the break of the last line kept goes with them.
        std::vector<RigaGrande> attese(righe.begin(), righe.begin() + 20000);
        attese.back().a_capo.clear();
        StessiByte(DopoOperazione(CancellaDipendente, Unisci(righe), "7000\n", Cancellato(7000)),
                   Unisci(attese));
        // Four lines in the middle, and the first four.
        for (const int codice : {2500, 0}) {
            attese = righe;
            attese.erase(attese.begin() + codice * 4, attese.begin() + codice * 4 + 4);
            StessiByte(DopoOperazione(CancellaDipendente, Unisci(righe), N(codice) + "\n",
                                      Cancellato(codice)),
                       Unisci(attese));
        }
    }
}

TEST(RegistroGrande, UpdateRewritesEveryLineWithTheCodeAndKeepsTheRest) {
    const auto righe = RigheGrandi(false);
    auto attese = righe;
    std::string input = "1\n";
    for (int i = 4; i < 8; ++i) {
        input += "C" + N(i) + "\nN\n900\n7\n";
        attese[i].testo = "1|C" + N(i) + "|N|900.00|7";
    }
    StessiByte(DopoOperazione(AggiornaDipendente, Unisci(righe), input, Aggiornato(1)),
               Unisci(attese));
}

TEST(RegistroGrande, InsertBeforeAGreaterCodeAtTheEndOrNotAtAll) {
    const auto righe = RigheGrandi(false);
    auto attese = righe;
    // The new line takes the break of the line before it; appended, the
    // break of the register's first line.
    attese.insert(attese.begin() + 20000, {"6000|A|B|1000.00|6", righe[19999].a_capo});
    StessiByte(
        DopoOperazione(InserisciDipendente, Unisci(righe), "6000\nA\nB\n1000\n6\n", Inserito(6000)),
        Unisci(attese));
    StessiByte(
        DopoOperazione(InserisciDipendente, Unisci(righe), "8000\nA\nB\n1000\n6\n", Inserito(8000)),
        Unisci(righe) + righe[0].a_capo + "8000|A|B|1000.00|6");
    StessiByte(DopoOperazione(InserisciDipendente, Unisci(righe), "4999\n", Duplicato(4999)),
               Unisci(righe));
}

TEST(RegistroGrande, ViewFindsTheFirstLineWithTheCode) {
    const auto righe = RigheGrandi(true);
    StessiByte(DopoOperazione(VisualizzaDipendente, Unisci(righe), "7000\n",
                              BloccoMostrato(7000, "Cognome20000", "Nome", "1000.00", 6)),
               Unisci(righe));
}

// ---- the scratch-file frame ----

// What a change must leave, by the register's rules, when each line is kept,
// left out or replaced, maybe after a new record, and a record may follow at
// the end: every line with its own break, a new record with the break of
// the line before it (else the first line's, else the platform's), no break
// after a last line that was left out.
enum class Scelta { Tieni, Scarta, Sostituisci };
// The new records: "0|<nome>|X|1000.00|6".
Dipendente Nuovo(const std::string& nome) {
    return {0, nome, "X", 1000.0f, 6};
}
struct Decisione {
    bool inserisci_prima;
    Scelta scelta;
};

std::string Modello(std::string_view bom, const std::vector<RigaGrande>& righe,
                    const std::vector<Decisione>& decisioni, bool accoda) {
    std::string copia(bom);
    bool scritta = false, ultima_scartata = false;
    std::string sospeso;
    const auto nuovo = [&] {
        if (!sospeso.empty()) return sospeso;
        if (!righe.empty() && !righe[0].a_capo.empty()) return righe[0].a_capo;
        return std::string(piattaforma::FINE_RIGA);
    };
    const auto scrivi = [&](const std::string& testo, const std::string& a_capo) {
        if (scritta) copia += sospeso.empty() ? nuovo() : sospeso;
        copia += testo;
        sospeso = a_capo;
        scritta = true;
    };
    for (std::size_t i = 0; i < righe.size(); ++i) {
        const std::string n = N(static_cast<int>(i));
        if (decisioni[i].inserisci_prima) scrivi(FormattaDipendente(Nuovo("I" + n)), nuovo());
        ultima_scartata = decisioni[i].scelta == Scelta::Scarta;
        if (decisioni[i].scelta == Scelta::Tieni) scrivi(righe[i].testo, righe[i].a_capo);
        if (decisioni[i].scelta == Scelta::Sostituisci) {
            scrivi(FormattaDipendente(Nuovo("S" + n)), righe[i].a_capo);
        }
    }
    if (accoda) {
        scrivi(FormattaDipendente(Nuovo("A")), "");
        ultima_scartata = false;
    }
    if (!ultima_scartata) copia += sospeso;
    return copia;
}

// Runs the frame over `righe` with `decisioni` and compares the register it
// leaves with the model's.
void ProvaDecisioni(const std::string& bom, const std::vector<RigaGrande>& righe,
                    const std::vector<Decisione>& decisioni, bool accoda) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, bom + Unisci(righe));
    CopiaRegistro copia;
    ASSERT_FALSE(copia.Apri({}));
    Riga riga;
    std::size_t i = 0;
    while (copia.ProssimaRiga(riga)) {
        ASSERT_LT(i, righe.size());
        if (decisioni[i].inserisci_prima) copia.InserisciPrima(Nuovo("I" + N(static_cast<int>(i))));
        switch (decisioni[i].scelta) {
            case Scelta::Tieni:
                copia.Tieni();
                break;
            case Scelta::Scarta:
                copia.Scarta();
                break;
            case Scelta::Sostituisci:
                copia.Sostituisci(Nuovo("S" + N(static_cast<int>(i))));
                break;
        }
        ++i;
    }
    ASSERT_EQ(i, righe.size());
    if (accoda) copia.Accoda(Nuovo("A"));
    ASSERT_FALSE(copia.SostituisciFile());
    StessiByte(LeggiFile(FILE_DIPENDENTI), Modello(bom, righe, decisioni, accoda));
}

TEST(CopiaRegistro, EveryMixOfDecisionsGivesTheRegistersRules) {
    std::mt19937 caso(7);
    const auto tra = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(caso); };
    const std::string lettere = "abcdefghij|0123456789 ";
    for (int giro = 0; giro < 40; ++giro) {
        SCOPED_TRACE("round " + N(giro));
        // 1,000 to 6,000 lines of up to 200 bytes, a few longer than the
        // reader's view in some rounds; LF, CR LF and CR breaks.
        std::vector<RigaGrande> righe(
            static_cast<std::size_t>(tra(0, 5) == 0 ? tra(0, 3) : tra(1000, 6000)));
        const bool lunghe = giro % 4 == 3;
        for (std::size_t i = 0; i < righe.size(); ++i) {
            const int lunghezza =
                lunghe && i > 0 && tra(0, 400) == 0 ? tra(65000, 140000) : tra(0, 200);
            std::string& testo = righe[i].testo;
            for (int k = 0; k < lunghezza; ++k)
                testo += lettere[static_cast<std::size_t>(tra(0, 21))];
            // A CR break and an empty line ending in LF after it would read as one CR LF.
            if (i > 0 && righe[i - 1].a_capo == "\r" && testo.empty()) testo = "x";
            const int tipo = tra(0, 9);
            righe[i].a_capo = tipo < 7 ? "\n" : tipo < 9 ? "\r\n" : "\r";
        }
        if (!righe.empty() && tra(0, 1) == 0) righe.back().a_capo.clear();
        std::vector<Decisione> decisioni;
        for (std::size_t i = 0; i < righe.size(); ++i) {
            const int t = tra(0, 99);
            decisioni.push_back({tra(0, 39) == 0, t < 75   ? Scelta::Tieni
                                                  : t < 90 ? Scelta::Scarta
                                                           : Scelta::Sostituisci});
        }
        // Runs of lines left out, at the end of the register too.
        if (giro % 3 == 1) {
            for (std::size_t i = righe.size() * 9 / 10; i < righe.size(); ++i) {
                decisioni[i] = {false, Scelta::Scarta};
            }
        }
        const bool accoda = tra(0, 2) == 0;
        const std::string bom = giro % 5 == 2 ? "\xEF\xBB\xBF" : "";

        ProvaDecisioni(bom, righe, decisioni, accoda);
    }
}

// A break that completes one of the frame's 64 KiB write blocks, before the
// register's last line is left out: held back all the same.
struct CasoConfine {
    const char* nome;
    std::string bom;
    std::vector<RigaGrande> righe;
    std::vector<Decisione> decisioni;
};

void PrintTo(const CasoConfine& c, std::ostream* os) {
    *os << c.nome;
}

class ConfineTest : public ::testing::TestWithParam<CasoConfine> {};

TEST_P(ConfineTest, TheBreakHeldBackStaysOutOfTheBlockItCompletes) {
    const CasoConfine& c = GetParam();
    ProvaDecisioni(c.bom, c.righe, c.decisioni, false);
}

const std::string X65535(65535, 'x');
const std::string A65518(65518, 'a');  // with its break, a 16-byte record and its break: 64 KiB
const Decisione TIENI{false, Scelta::Tieni}, SCARTA{false, Scelta::Scarta},
    SOSTITUISCI{false, Scelta::Sostituisci};

INSTANTIATE_TEST_SUITE_P(
    Blocchi, ConfineTest,
    ::testing::Values(CasoConfine{"a_longer_line_whose_lf_ends_the_block",
                                  "",
                                  {{X65535, "\n"}, {"5|R", ""}},
                                  {TIENI, SCARTA}},
                      CasoConfine{"a_longer_line_whose_crlf_straddles_the_block",
                                  "",
                                  {{X65535, "\r\n"}, {"5|R", ""}},
                                  {TIENI, SCARTA}},
                      CasoConfine{"a_line_after_a_bom_whose_lf_ends_the_block",
                                  "\xEF\xBB\xBF",
                                  {{std::string(65532, 'x'), "\n"}, {"5|R", "\n"}, {"6|R", ""}},
                                  {TIENI, SCARTA, SCARTA}},
                      CasoConfine{"a_record_whose_break_ends_the_block",
                                  "",
                                  {{A65518, "\n"}, {"2|R", "\n"}, {"3|R", ""}},
                                  {TIENI, SOSTITUISCI, SCARTA}},
                      CasoConfine{"a_record_put_before_a_line_its_break_ending_the_block",
                                  "",
                                  {{A65518, "\n"}, {"3|R", ""}},
                                  {TIENI, {true, Scelta::Scarta}}}),
    [](const auto& info) { return std::string(info.param.nome); });

#ifndef _WIN32
// The permission bits, and the set-user-ID, set-group-ID and sticky bits too.
TEST(CopiaRegistro, KeepsTheRegistersPermissionBits) {
    for (const mode_t modo : {0600, 07640}) {
        CartellaTemporanea cartella;
        ScriviFile(FILE_DIPENDENTI, DUE);
        ASSERT_EQ(chmod(FILE_DIPENDENTI, modo), 0);
        ConsoleFinta f("150\nNeri\nLuca\n950\n7\n");
        InserisciDipendente(f.con);
        struct stat s;
        ASSERT_EQ(stat(FILE_DIPENDENTI, &s), 0);
        EXPECT_EQ(s.st_mode & 07777, modo);
        EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), Registro({R100, R150, R200}));
    }
}

TEST(CopiaRegistro, ALeftoverScratchFileIsReplacedNeverWrittenThrough) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, DUE);
    ScriviFile("altro.txt", "must stay");
    ASSERT_EQ(symlink("altro.txt", FILE_APPOGGIO), 0);
    ConsoleFinta f("300\nVerdi\nPaola\n900\n8\n");
    InserisciDipendente(f.con);
    EXPECT_EQ(LeggiFile("altro.txt"), "must stay");
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}
#endif

using piattaforma::Descrittore;
using piattaforma::Identita;
using Sistema = piattaforma::ChiamateDiSistema;

// One case of a failing step: the fake calls that make it fail.
struct CasoGuasto {
    const char* nome;
    std::function<std::unique_ptr<piattaforma::ChiamateFile>()> finte;
    std::string messaggio;
    bool prima_dei_campi;  // the failure comes before any line is handed out: no field asked
};

struct OperazioneCheCambia {
    const char* nome;
    Operazione operazione;
    std::string input;
};

class GuastoTest : public ::testing::TestWithParam<std::tuple<OperazioneCheCambia, CasoGuasto>> {};

TEST_P(GuastoTest, AFailingStepLeavesTheRegisterAsItWas) {
    const auto& [op, guasto_atteso] = GetParam();
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    ConsoleFinta f(op.input);
    {
        const auto finte = guasto_atteso.finte();
        piattaforma::SostituzioneChiamate sostituite(*finte);
        op.operazione(f.con);
    }
    const std::string t = f.Trascrizione();
    EXPECT_NE(t.find(guasto_atteso.messaggio + INTATTO), std::string::npos) << t;
    if (guasto_atteso.prima_dei_campi) {
        EXPECT_EQ(t.find("\tInserisci Cognome: "), std::string::npos) << t;
    }
    for (const char* successo : {"INSERITO", "AGGIORNATO", "CANCELLATO"}) {
        EXPECT_EQ(t.find(successo), std::string::npos) << t;
    }
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}

// The insert of 150 with these fake calls in place: its transcript.
template <typename Finte>
std::string Inserisci150(Finte&& finte) {
    ConsoleFinta f("150\nNeri\nLuca\n950\n7\n");
    piattaforma::SostituzioneChiamate sostituite(finte);
    InserisciDipendente(f.con);
    return f.Trascrizione();
}

// Reads that give their first `primi` bytes, then fail with `err`.
struct LetturaCheSiInterrompe : Sistema {
    LetturaCheSiInterrompe(std::size_t p, int e) : primi(p), err(e) {}
    std::size_t primi;
    int err;
    int letture = 0;
    long Leggi(Descrittore fd, char* b, std::size_t n) override {
        if (++letture == 1) return Sistema::Leggi(fd, b, std::min(n, primi));
        errno = err;
        return -1L;
    }
};

// A register that fails partway through its read: a view says so, and does
// not call the code missing.
TEST(Visualizzazione, AReadFailurePartwayIsToldAsSuch) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    ConsoleFinta f("300\n");
    {
        LetturaCheSiInterrompe finte(30, EIO);
        piattaforma::SostituzioneChiamate sostituite(finte);
        VisualizzaDipendente(f.con);
    }
    EXPECT_EQ(f.Trascrizione(),
              VIS +
                  "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non "
                  "riuscita: Input/output error\n");
}

// A read error before the code is met: the read failure is told, never a
// code missing or already there.
TEST(CopiaRegistro, AReadErrorBeforeTheCodeIsAReadFailureNeverAnAnswer) {
    const std::string LETTURA =
        "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non riuscita: "
        "Input/output error\n";
    struct Caso {
        Operazione operazione;
        const char* input;
        std::string titolo;
    };
    for (const auto& [operazione, input, titolo] :
         {Caso{InserisciDipendente, "300\n", INS}, Caso{AggiornaDipendente, "150\n", AGG},
          Caso{CancellaDipendente, "150\n", CAN}}) {
        CartellaTemporanea cartella;
        ScriviFile(FILE_DIPENDENTI, TRE);
        ConsoleFinta f(input);
        {
            LetturaCheSiInterrompe finte(10, EIO);
            piattaforma::SostituzioneChiamate sostituite(finte);
            operazione(f.con);
        }
        EXPECT_EQ(f.Trascrizione(), titolo + LETTURA + INTATTO);
        EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
        EXPECT_FALSE(Esiste(FILE_APPOGGIO));
    }
}

// A folder whose file system cannot sync folders has nothing to sync: no
// failure, and no warning.
TEST(CopiaRegistro, AFolderThatCannotBeSyncedIsNoFailureAndNoWarning) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    struct : Sistema {
        int SincronizzaCartella(Descrittore) override {
            errno = EINVAL;
            return -1;
        }
    } finte;
    EXPECT_EQ(Inserisci150(finte), INS + CAMPI + Inserito(150));
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), Registro({R100, R150, R200, R300}));
}

#ifndef _WIN32
// Another copy takes the scratch file's name meanwhile (as after a network
// server dropped this copy's lock): the change renames nothing over the
// register and removes nothing that is not its own. (On Windows no other
// copy can take a name held open.)
TEST(CopiaRegistro, AScratchNameTakenByAnotherCopyIsNeitherRenamedNorRemoved) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    struct : Sistema {
        int Sincronizza(Descrittore fd) override {
            std::filesystem::remove(FILE_APPOGGIO);
            ScriviFile(FILE_APPOGGIO, "another copy's");
            return Sistema::Sincronizza(fd);
        }
    } finte;
    EXPECT_EQ(Inserisci150(finte), INS + CAMPI + SOSTITUZIONE_OCCUPATA + INTATTO);
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
    EXPECT_EQ(LeggiFile(FILE_APPOGGIO), "another copy's");
}
#endif

#ifndef _WIN32  // where links are followed
// The register, reached through a link, replaced between the check of its
// links and its open under the lock: the file opened is not the one checked,
// and nothing is changed.
TEST(CopiaRegistro, ARegisterReplacedBetweenItsCheckAndItsOpenIsNotChanged) {
    CartellaTemporanea cartella;
    ScriviFile("registro.txt", TRE);
    std::filesystem::create_symlink("registro.txt", FILE_DIPENDENTI);
    struct : Sistema {
        int risoluzioni = 0;
        piattaforma::Risoluzione Risolvi(const char* p, piattaforma::Posto& posto, Identita& id,
                                         bool tieni) override {
            const auto r = Sistema::Risolvi(p, posto, id, tieni);
            if (++risoluzioni == 2) {  // under the lock, once the links are checked
                ScriviFile("nuovo.txt", DUE);
                std::filesystem::rename("nuovo.txt", "registro.txt");
            }
            return r;
        }
    } finte;
    const std::string trascrizione = Inserisci150(finte);
    EXPECT_NE(trascrizione.find("e' stato riscritto da un altro programma"), std::string::npos)
        << trascrizione;
    EXPECT_EQ(trascrizione.find(CAMPI), std::string::npos);
    EXPECT_EQ(LeggiFile("registro.txt"), DUE);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}
#endif

// A register that became read-only while this copy waited for the lock is
// refused under the lock too, before any field is asked.
TEST(CopiaRegistro, TheWriteCheckIsMadeAgainUnderTheLock) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    struct : Sistema {
        bool protetto = false;
        // Made read-only while the lock is being taken.
        Descrittore BloccaAppoggio(Descrittore c, const char* n, const Identita& r, Identita& a,
                                   bool nuovo) override {
            std::filesystem::permissions(FILE_DIPENDENTI, std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::group_read);
            protetto = true;
            return Sistema::BloccaAppoggio(c, n, r, a, nuovo);
        }
        // As the system would answer a user who is not root.
        int Scrivibile(Descrittore c, const char* n) override {
            if (!protetto) return Sistema::Scrivibile(c, n);
            errno = EACCES;
            return -1;
        }
    } finte;
    EXPECT_EQ(Inserisci150(finte), INS +
                                       "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' "
                                       "protetto da scrittura: Permission denied\n" +
                                       INTATTO);
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
    std::filesystem::permissions(FILE_DIPENDENTI, std::filesystem::perms::owner_all);
}

#ifdef ESTALE
// The first reads of the register: the start of its first line only, then
// a stale handle at read `stantia` (a network file system's client that
// still held the name of a replaced file).
struct LettureStantie : Sistema {
    explicit LettureStantie(int s) : stantia(s) {}
    int stantia;
    int letture = 0;
    long Leggi(Descrittore fd, char* b, std::size_t n) override {
        if (++letture == stantia) {
            errno = ESTALE;
            return -1L;
        }
        // The first line's start only: the rest of it needs another read.
        return Sistema::Leggi(fd, b, letture == 1 ? 3 : n);
    }
};

// A stale file handle met at the start of the scan (the first read, or the
// second of the first line): the register is opened again by its name, and
// the change lands.
TEST(CopiaRegistro, AStaleFileHandleAtTheStartOfTheScanOpensTheRegisterAgain) {
    for (const int dopo : {0, 1}) {  // the first read fails, or the second of the first line
        CartellaTemporanea cartella;
        ScriviFile(FILE_DIPENDENTI, TRE);
        EXPECT_EQ(Inserisci150(LettureStantie(dopo + 1)), INS + CAMPI + Inserito(150))
            << "after " << dopo << " reads";
        EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), Registro({R100, R150, R200, R300}));
    }
}

// The register opened again after a stale handle, and that open stale too:
// it is tried again like the first open, and the change lands.
TEST(CopiaRegistro, AStaleFileHandleWhenTheRegisterIsOpenedAgainIsTriedAgain) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    struct Finte : LettureStantie {
        Finte() : LettureStantie(2) {}
        int aperture = 0;
        Descrittore ApriIn(Descrittore c, const char* n, Identita& id) override {
            // The first open after the stale read.
            if (letture >= stantia && ++aperture == 1) {
                errno = ESTALE;
                return piattaforma::NESSUN_FILE;
            }
            return Sistema::ApriIn(c, n, id);
        }
    } finte;
    EXPECT_EQ(Inserisci150(finte), INS + CAMPI + Inserito(150));
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), Registro({R100, R150, R200, R300}));
}
#endif

// A second name of another file in the scratch file's place (a hard link):
// the name goes, the file it shares stays as it was, and the change lands.
TEST(CopiaRegistro, AHardLinkInTheScratchFilesPlaceIsRemovedNeverEmptied) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    ScriviFile("altro.txt", "must stay");
    std::filesystem::create_hard_link("altro.txt", FILE_APPOGGIO);
    EXPECT_EQ(Inserisci150(Sistema()), INS + CAMPI + Inserito(150));
    EXPECT_EQ(LeggiFile("altro.txt"), "must stay");
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), Registro({R100, R150, R200, R300}));
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}

#ifndef _WIN32
// A register whose file is named like the scratch file: reached through a
// link, or one more name of it in the scratch file's place. The change is
// refused, by the names, before the lock or by it, however the first look at
// the scratch file's name goes, and the register is never taken for a
// leftover. A file that another program saves by rename under that name just
// before the lock (a new identity) is no leftover either.
TEST(CopiaRegistro, ARegisterNamedLikeTheScratchIsNeverALeftover) {
    const std::string PORTA =
        "\tERRORE: Il file dei dipendenti (dipendenti.txt) porta al file di "
        "appoggio (dipendenti_appo.txt)\n";
    struct Caso {
        const char* nome;
        bool collegamento;  // dipendenti.txt -> dipendenti_appo.txt, else a hard link
        int err;            // of the first look at the scratch name; 0: it goes well
        bool salvato;       // another program saves the file by rename once it is resolved
        std::string testo;
    };
    // The first look at the scratch name fails with the case's errno, and
    // the case's other program saves by rename once the name is resolved.
    struct Finte : Sistema {
        explicit Finte(const Caso& c) : caso(c) {}
        const Caso& caso;
        int sguardi = 0, risoluzioni = 0;
        int IdentitaDi(Descrittore c, const char* n, Identita& id) override {
            if (std::string_view(n) == FILE_APPOGGIO && ++sguardi == 1 && caso.err != 0) {
                errno = caso.err;
                return -1;
            }
            return Sistema::IdentitaDi(c, n, id);
        }
        piattaforma::Risoluzione Risolvi(const char* p, piattaforma::Posto& posto, Identita& id,
                                         bool tieni) override {
            const auto r = Sistema::Risolvi(p, posto, id, tieni);
            if (caso.salvato && ++risoluzioni == 1) {
                ScriviFile("salvato.txt", DUE);
                EXPECT_EQ(rename("salvato.txt", FILE_APPOGGIO), 0);
            }
            return r;
        }
    };
    for (const Caso& c : {
             Caso{"link, first look fails", true, EIO, false, PORTA},
             Caso{"link, saved by rename once resolved", true, 0, true, PORTA},
             Caso{"hard link, first look fails", false, EIO, false,
                  "\tERRORE: Impossibile creare il file di appoggio (dipendenti_appo.txt): "
                  "Input/output error\n"},
             Caso{"hard link, first look finds nothing", false, EACCES, false, PORTA},
             Caso{"hard link, first look sees it", false, 0, false, PORTA},
         }) {
        SCOPED_TRACE(c.nome);
        CartellaTemporanea cartella;
        if (c.collegamento) {
            ScriviFile(FILE_APPOGGIO, TRE);
            ASSERT_EQ(symlink(FILE_APPOGGIO, FILE_DIPENDENTI), 0);
        } else {
            ScriviFile(FILE_DIPENDENTI, TRE);
            ASSERT_EQ(link(FILE_DIPENDENTI, FILE_APPOGGIO), 0);
        }
        EXPECT_EQ(Inserisci150(Finte(c)), INS + c.testo + INTATTO);
        struct stat st;
        if (c.collegamento) {
            EXPECT_EQ(LeggiFile(FILE_APPOGGIO), c.salvato ? DUE : TRE);
            ASSERT_EQ(lstat(FILE_DIPENDENTI, &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        } else {
            EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
            ASSERT_EQ(stat(FILE_APPOGGIO, &st), 0);
            EXPECT_EQ(st.st_nlink, 2u);
        }
    }
}

// Another copy replaces the register and a third makes its scratch file on
// the file the old register was (a file system that reuses a freed inode at
// once does this by itself), between this copy's resolving the register and
// its first look at the scratch file's name, or while it waits for the lock.
// That scratch file is no register: the copy goes on, then makes its change.
TEST(CopiaRegistro, AScratchFileOnTheReplacedRegistersFileIsNoRegister) {
    struct Finte : Sistema {
        explicit Finte(bool b) : al_blocco(b) {}
        bool al_blocco;  // else just before the first look
        bool fatto = false;
        // Before the first look: the attempt at a new scratch file, which
        // then finds the name taken; at the lock: the attempt that takes
        // over what stands there.
        Descrittore BloccaAppoggio(Descrittore c, const char* n, const Identita& r, Identita& a,
                                   bool nuovo) override {
            if (nuovo != al_blocco && !std::exchange(fatto, true)) {
                std::filesystem::remove(FILE_APPOGGIO);
                EXPECT_EQ(link(FILE_DIPENDENTI, FILE_APPOGGIO), 0);
                ScriviFile("nuovo.txt", DUE);
                EXPECT_EQ(rename("nuovo.txt", FILE_DIPENDENTI), 0);
            }
            return Sistema::BloccaAppoggio(c, n, r, a, nuovo);
        }
    };
    for (const bool al_blocco : {false, true}) {
        SCOPED_TRACE(al_blocco ? "at the lock" : "at the first look");
        CartellaTemporanea cartella;
        ScriviFile(FILE_DIPENDENTI, TRE);
        // At the lock, a leftover first: the lock is then taken over, not made.
        if (al_blocco) ScriviFile(FILE_APPOGGIO, "a leftover");
        EXPECT_EQ(Inserisci150(Finte(al_blocco)), INS + CAMPI + Inserito(150));
        EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), Registro({R100, R150, R200}));
        EXPECT_FALSE(Esiste(FILE_APPOGGIO));
    }
}

// A register reached through a link to a name that holds a backslash: on
// POSIX that is a letter, and the scratch file goes beside it by its own name.
TEST(CopiaRegistro, ABackslashInTheRegistersNameIsALetter) {
    CartellaTemporanea cartella;
    ASSERT_EQ(mkdir("a", 0755), 0);
    ScriviFile("a/reg\\istro.txt", TRE);
    ASSERT_EQ(symlink("a/reg\\istro.txt", FILE_DIPENDENTI), 0);
    struct : Sistema {
        std::string usato;
        Descrittore BloccaAppoggio(Descrittore c, const char* n, const Identita& r, Identita& a,
                                   bool nuovo) override {
            usato = n;
            struct stat cartella, qui;
            EXPECT_EQ(fstat(static_cast<int>(c), &cartella), 0);
            EXPECT_EQ(stat("a", &qui), 0);
            EXPECT_EQ(cartella.st_ino, qui.st_ino) << "the scratch file goes beside the register";
            return Sistema::BloccaAppoggio(c, n, r, a, nuovo);
        }
    } finte;
    EXPECT_EQ(Inserisci150(finte), INS + CAMPI + Inserito(150));
    EXPECT_EQ(finte.usato, FILE_APPOGGIO);
    EXPECT_EQ(LeggiFile("a/reg\\istro.txt"), Registro({R100, R150, R200, R300}));
}
#endif

// A rename that fails as when another copy has taken the scratch's name.
struct SostituzioneOccupata : Sistema {
    int Sostituisci(Descrittore, const Identita&, Descrittore, const char*, const char*) override {
        errno = EBUSY;
        return -1;
    }
};

// After a replacement that failed, no warning says that a change was made.
TEST(CopiaRegistro, NoWarningOfAChangeMadeAfterAReplacementThatFailed) {
    CartellaTemporanea cartella;
    ScriviFile(FILE_DIPENDENTI, TRE);
    struct : SostituzioneOccupata {
        int CopiaProprietario(Descrittore, Identita&, const Identita&) override {
            errno = EPERM;
            return -1;
        }
    } finte;
    EXPECT_EQ(Inserisci150(finte), INS + CAMPI + SOSTITUZIONE_OCCUPATA + INTATTO);
    EXPECT_EQ(LeggiFile(FILE_DIPENDENTI), TRE);
    EXPECT_FALSE(Esiste(FILE_APPOGGIO));
}

// The fake calls `Finte`, made anew for each run.
template <typename Finte>
std::function<std::unique_ptr<piattaforma::ChiamateFile>()> Nuove() {
    return [] { return std::make_unique<Finte>(); };
}

struct PermessiNegati : Sistema {
    int CopiaPermessi(Descrittore, Identita&, Descrittore, const Identita&, bool) override {
        errno = EPERM;
        return -1;
    }
};
struct BloccoNegato : Sistema {
    Descrittore BloccaAppoggio(Descrittore, const char*, const Identita&, Identita&,
                               bool) override {
        errno = EACCES;
        return piattaforma::NESSUN_FILE;
    }
};
struct DiscoPieno : Sistema {
    long Scrivi(Descrittore, const char*, std::size_t) override {
        errno = ENOSPC;
        return -1L;
    }
};
struct SincronizzazioneFallita : Sistema {
    int Sincronizza(Descrittore) override {
        errno = EIO;
        return -1;
    }
};
// The start of the register reads, the rest fails.
struct LetturaDopoDieciByte : LetturaCheSiInterrompe {
    LetturaDopoDieciByte() : LetturaCheSiInterrompe(10, EIO) {}
};

INSTANTIATE_TEST_SUITE_P(
    Guasti, GuastoTest,
    ::testing::Combine(
        ::testing::Values(OperazioneCheCambia{"insert", InserisciDipendente,
                                              "150\nNeri\nLuca\n950\n7\n"},
                          OperazioneCheCambia{"update", AggiornaDipendente, "200\nB\nA\n1000\n6\n"},
                          OperazioneCheCambia{"delete", CancellaDipendente, "300\n"}),
        ::testing::Values(
            CasoGuasto{"mode", Nuove<PermessiNegati>(),
                       "\tERRORE: Scrittura del file di appoggio (dipendenti_appo.txt) non "
                       "riuscita: Operation not permitted\n",
                       true},
            CasoGuasto{"lock", Nuove<BloccoNegato>(),
                       "\tERRORE: Impossibile creare il file di appoggio (dipendenti_appo.txt): "
                       "Permission denied\n",
                       true},
            CasoGuasto{"write", Nuove<DiscoPieno>(),
                       "\tERRORE: Scrittura del file di appoggio (dipendenti_appo.txt) non "
                       "riuscita: No space left on device\n",
                       false},
            CasoGuasto{"sync", Nuove<SincronizzazioneFallita>(),
                       "\tERRORE: Scrittura del file di appoggio (dipendenti_appo.txt) non "
                       "riuscita: Input/output error\n",
                       false},
            CasoGuasto{"read", Nuove<LetturaDopoDieciByte>(),
                       "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non riuscita: "
                       "Input/output error\n",
                       true},
            CasoGuasto{"replace", Nuove<SostituzioneOccupata>(), SOSTITUZIONE_OCCUPATA, false})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).nome) + "_" + std::get<1>(info.param).nome;
    });
}  // namespace
