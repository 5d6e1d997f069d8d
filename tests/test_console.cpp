// The console reads, the discard of pending input, key waits, and the
// validated entry of the code and the other fields.

#include <gtest/gtest.h>

#include "console.hpp"
#include "console_finta.hpp"
#include "dipendente.hpp"

namespace {

// Blank lines, the tab and the spaces are all skipped, and the number ends at the blank after 42.
TEST(LeggiIntero, SkipsBlanksAndEmptyLinesThenTakesTheNumber) {
    ConsoleFinta f("\n  \r\n\t-42 rest\n");
    std::int32_t v = 0;
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    EXPECT_EQ(v, -42);
    // NonLetto() counts what the services have not handed over yet, so it is empty although "
    // rest\n" was never used as an answer: those bytes are already on the console's side.
    EXPECT_EQ(f.servizi.NonLetto(), "");  // the whole script was in one read
}

// 4294967396 is 2^32 + 100, so a reader that narrowed to 32 bits without a range check would
// answer 100. The twenty nines do not fit 64 bits either. A lone sign and a point with no digit
// before it are refused too.
TEST(LeggiIntero, TextThatIsNoNumberLeavesTheTargetAlone) {
    for (const char* testo : {"abc\n", "-\n", ".5\n", "4294967396\n", "99999999999999999999\n"}) {
        ConsoleFinta f(testo);
        std::int32_t v = 17;
        EXPECT_EQ(f.con.LeggiIntero(v), Esito::NonValido) << testo;
        EXPECT_EQ(v, 17) << testo;
    }
}

// Running out of input while skipping blanks is FineInput, not NonValido, so a caller that asks
// again after a refusal can stop. The target keeps its 17 here as well.
TEST(LeggiIntero, EndOfInput) {
    for (const char* testo : {"", "\n\n  "}) {
        ConsoleFinta f(testo);
        std::int32_t v = 17;
        EXPECT_EQ(f.con.LeggiIntero(v), Esito::FineInput) << testo;
        EXPECT_EQ(v, 17);
    }
    ConsoleFinta f("12");  // a number right at the end is still a number
    std::int32_t v = 0;
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    EXPECT_EQ(v, 12);
}

// The value 1.5e2 is exactly 150 in a float, so plain equality is enough. The word nan needs a
// rule of its own, since strtof and from_chars both accept it; the refusal leaves the earlier 150
// in place.
TEST(LeggiDecimale, TakesDigitsPointAndExponentOnly) {
    ConsoleFinta f("1.5e2\nnan\n");
    float v = 0;
    EXPECT_EQ(f.con.LeggiDecimale(v), Esito::Ok);
    EXPECT_EQ(v, 150.0f);
    f.con.ScartaInputPendente();
    EXPECT_EQ(f.con.LeggiDecimale(v), Esito::NonValido);
    EXPECT_EQ(v, 150.0f);
}

// The CR before the LF counts as part of the break, while the spaces around the name are kept. An
// empty line and the end of input are told apart by the Esito alone: the first is Ok with an empty
// text, and a last line with no break is still Ok.
TEST(LeggiRiga, ReturnsTheLineWithoutItsBreak) {
    ConsoleFinta f("  Rossi  \r\n\nultima");
    std::string t;
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::Ok);
    EXPECT_EQ(t, "  Rossi  ");
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::Ok);
    EXPECT_EQ(t, "");
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::Ok);
    EXPECT_EQ(t, "ultima");
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::FineInput);
}

// The one extra character lets a caller tell a line that is too long from one that just fits,
// without storing all of it: with a maximum of 5, ten digits come back as six. A CR right before
// the LF does not count, so "12345\r\n" gives five characters, but only that one CR is dropped:
// "1234\r\r\n" keeps its first.
TEST(LeggiRiga, KeepsAtMostOneCharacterBeyondTheMaximum) {
    struct Caso {
        std::string riga;
        std::string attesa;
    };
    for (const Caso& c :
         {Caso{"12345\n", "12345"}, Caso{"123456\n", "123456"}, Caso{"1234567890\n", "123456"},
          Caso{"12345\r\n", "12345"}, Caso{"123456\r\n", "123456"}, Caso{"1234\r\r\n", "1234\r"}}) {
        ConsoleFinta f(c.riga);
        std::string t;
        EXPECT_EQ(f.con.LeggiRiga(t, 5), Esito::Ok);
        EXPECT_EQ(t, c.attesa) << c.riga;
    }
}

// All the input arrives in one read, so "Rossi" is already held when the discard runs. The discard
// must therefore stop at the line break after "abc" and remember that it did, or the second call
// would eat the next answer.
TEST(ScartaInputPendente, DropsOnlyTheRestOfTheLineTheLastReadTook) {
    ConsoleFinta f("3 abc\nRossi\n");
    std::int32_t v = 0;
    std::string t;
    f.con.ScartaInputPendente();  // nothing read yet: nothing dropped
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    f.con.ScartaInputPendente();
    f.con.ScartaInputPendente();  // twice is the same as once
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::Ok);
    EXPECT_EQ(t, "Rossi");
}

// A line read takes its break along with the text, so no rest is left over. A discard that simply
// dropped up to the next break would lose "Mario".
TEST(ScartaInputPendente, AfterALineReadDropsNothing) {
    ConsoleFinta f("Rossi\nMario\n");
    std::string t;
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::Ok);
    f.con.ScartaInputPendente();
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::Ok);
    EXPECT_EQ(t, "Mario");
}

TEST(ScartaInputPendente, NeverWaitsForTheRestOfAPipedLine) {
    // Input arrives two bytes at a time: the discard takes what is there and
    // the next read drops the rest of the line before answering.
    ConsoleFinta f("7 and more\nRossi\n", false, 0, 2);
    std::int32_t v = 0;
    std::string t;
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    f.con.ScartaInputPendente();
    // The first read gave "7 ", enough to answer. The discard asks the services for nothing more,
    // so the console has to remember that the line is still open; LeggiRiga then skips "and
    // more\n" before it answers "Rossi".
    EXPECT_EQ(f.servizi.NonLetto(), "and more\nRossi\n");
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::Ok);
    EXPECT_EQ(t, "Rossi");
}

TEST(ScartaInputPendente, OnATerminalTheLineEndsWithWhatOneReadGave) {
    // "12" then Ctrl-D: the terminal gives a line without its break.
    ConsoleFinta f("12", true);
    std::int32_t v = 0;
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    f.con.ScartaInputPendente();
    std::string t;
    // The line counts as finished when its read ends, so this is the end of input and not an empty
    // line left over from "12".
    EXPECT_EQ(f.con.LeggiRiga(t, 50), Esito::FineInput);
}

// At a terminal each read gives one line: the rest of an answer refused, or
// of a line too long, is dropped with it, and the next line typed is the
// next answer.
TEST(CaricaAltriCampi, AtATerminalTheRestOfARefusedLineIsDroppedTheNextLineAnswers) {
    // The 80 letters are over the 50 bytes a surname may have, and their tail would be short
    // enough to pass as a surname if it were kept. "abc 1000" is refused whole, and " x" is
    // dropped after 1000 is taken as the salary.
    ConsoleFinta f(std::string(80, 'a') + "\nRossi\nMario\nabc 1000\n1000 x\n7\n", true);
    Dipendente d;
    ASSERT_EQ(CaricaAltriCampi(f.con, d), Esito::Ok);
    EXPECT_EQ(d.Cognome, "Rossi");
    EXPECT_EQ(d.Nome, "Mario");
    EXPECT_EQ(d.Stipendio, 1000.0f);
    EXPECT_EQ(d.Livello, 7);
    EXPECT_EQ(f.servizi.NonLetto(), "");
}

TEST(ChiediCodice, AtATerminalARefusedAnswersRestIsDroppedTheNextLineAnswers) {
    // Each refused line ends in a number that would be a valid code by itself, 150 and then 1.
    // Taking either would answer too early.
    ConsoleFinta f("abc 150\n20000 1\n150 rest\n7\n", true);
    std::int32_t codice = -1;
    ASSERT_EQ(ChiediCodice(f.con, "\tCodice: ", codice), Esito::Ok);
    EXPECT_EQ(codice, 150);
    f.con.ScartaInputPendente();
    std::int32_t dopo = 0;
    EXPECT_EQ(f.con.LeggiIntero(dopo), Esito::Ok);
    // The 7 shows which line gave the code: had the 150 after "abc" been taken, this read would
    // have met 20000.
    EXPECT_EQ(dopo, 7);
    // "abc" ended by Ctrl-D, with no line break: what is typed next is the
    // next answer, not the rest of that line.
    ConsoleFinta senza_a_capo("abc150\n7\n", true, 0, 3);
    // Reads of three bytes give "abc" and then "150". At a terminal the first read is a whole
    // line, so 150 is a new answer; from a pipe it would be the rest of the refused line, to be
    // dropped.
    ASSERT_EQ(ChiediCodice(senza_a_capo.con, "\tCodice: ", codice), Esito::Ok);
    EXPECT_EQ(codice, 150);
}

// A wait takes one line even when it is empty, and the 0 read afterwards shows that the two waits
// took no more than their own lines.
TEST(AttendiTasto, FromAPipeEachLineIsAKeyPress) {
    ConsoleFinta f("5 rest\nx\n\n0\n");
    std::int32_t v = 0;
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    f.con.AttendiTasto();  // drops " rest\n", then takes "x\n"
    f.con.AttendiTasto();  // takes "\n"
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    EXPECT_EQ(v, 0);
    f.con.AttendiTasto();  // end of input: returns at once
    f.con.AttendiTasto();
    // No wait went through the services' key read, which is for a terminal.
    EXPECT_EQ(f.servizi.TastiLetti(), 0);
}

TEST(AttendiTasto, FromASlowPipeTheKeyIsTheLineAfterTheAnswer) {
    // The rest of the answer's line arrives after the wait began: it is dropped,
    // and the key press is the next line.
    ConsoleFinta f("5 rest\nk\n0\n", false, 0, 2);
    std::int32_t v = 0;
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    // The reads give "5 ", "re", "st", "\nk", "\n0" and "\n". Unlike the discard, the wait has to
    // read on to the break, and the read that brings it also brings the key's line.
    f.con.AttendiTasto();
    f.con.Chiedi("");
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    EXPECT_EQ(v, 0);
}

TEST(AttendiTasto, OnATerminalTakesOneKeyAndLeavesTypedInputAlone) {
    ConsoleFinta f("4\n", true, 1);
    f.con.Out() << "prompt";
    f.con.AttendiTasto();
    // The key comes from a source apart from the typed lines, so "4\n" is still there for the next
    // read. The transcript holds only the prompt: the wait prints nothing of its own.
    EXPECT_EQ(f.servizi.TastiLetti(), 1);
    EXPECT_EQ(f.Trascrizione(), "prompt");
    std::int32_t v = 0;
    EXPECT_EQ(f.con.LeggiIntero(v), Esito::Ok);
    EXPECT_EQ(v, 4);
}

// ---- what is told, on both streams ----

// Standard output and error sent to one pipe: each stream hands its text over
// only when it is emptied, as a descriptor's buffer does.
class FlussoSulTubo final : public Flusso {
  public:
    explicit FlussoSulTubo(std::string& tubo) : tubo_(tubo) {}
    void Scrivi(std::string_view testo) override { trattenuto_.append(testo); }
    // Text reaches the pipe in the order the streams are emptied, not the order they are written.
    // A console that wrote to one stream while the other still held text would show up as lines
    // out of order.
    int Svuota() override {
        tubo_ += trattenuto_;
        trattenuto_.clear();
        return 0;
    }

  private:
    // Both streams of a test append to this same string, which must outlive them.
    std::string& tubo_;
    std::string trattenuto_;
};

TEST(Messaggio, WhereBothStreamsMeetTheTextComesBeforeItsDiagnosticLine) {
    std::string tubo;
    FlussoSulTubo out(tubo), errori(tubo);
    ServiziFinti servizi("x\n5\n");
    Console con(servizi, out, &errori);
    con.Chiedi("\tInserisci Livello: ");
    std::int32_t v = 0;
    EXPECT_EQ(con.LeggiIntero(v), Esito::NonValido);
    con.Out() << "\tERRORE: Livello non ammesso\n";
    con.Rifiuta();
    con.Messaggio("\tERRORE: NON ESISTE un Dipendente con codice 5\n");
    EXPECT_EQ(tubo,
              "\tInserisci Livello: \tERRORE: Livello non ammesso\n"
              "dipendenti: riga 1: risposta non ammessa: x\n"
              "\tERRORE: NON ESISTE un Dipendente con codice 5\n"
              "dipendenti: riga 1: ERRORE: NON ESISTE un Dipendente con codice 5\n");
}

// ---- ChiediCodice ----

struct CasoCodice {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* nome;
    std::string input;
    std::int32_t codice;
    int prompt;  // how many times the prompt was shown
};

class ChiediCodiceTest : public ::testing::TestWithParam<CasoCodice> {};

TEST_P(ChiediCodiceTest, AsksAgainUntilTheCodeIsInRange) {
    const CasoCodice& c = GetParam();
    ConsoleFinta f(c.input);
    // Starts outside the accepted range, so a code that was never written cannot pass for a
    // result.
    std::int32_t cod = -5;
    ASSERT_EQ(ChiediCodice(f.con, "P: ", cod), Esito::Ok);
    EXPECT_EQ(cod, c.codice);
    std::string atteso;
    for (int i = 0; i < c.prompt; ++i) atteso += "P: ";
    // The transcript holds the prompts and nothing else: a refused code adds no text of its own to
    // standard output.
    EXPECT_EQ(f.Trascrizione(), atteso);
}

// The range is 0 to 9999, tried at both ends and one step beyond. In "overflowing" the first
// answer would wrap to 100, the same as the second, so only the count of two prompts shows that it
// was refused. Empty lines are skipped inside one read, which is why "\n\n33" needs a single
// prompt.
INSTANTIATE_TEST_SUITE_P(Codici, ChiediCodiceTest,
                         ::testing::Values(CasoCodice{"minus_one", "-1\n5\n", 5, 2},
                                           CasoCodice{"ten_thousand", "10000\n5\n", 5, 2},
                                           CasoCodice{"zero", "0\n", 0, 1},
                                           CasoCodice{"max", "9999\n", 9999, 1},
                                           CasoCodice{"digits_then_text", "120abc\n", 120, 1},
                                           CasoCodice{"a_word", "Rossi\n7\n", 7, 2},
                                           CasoCodice{"overflowing", "4294967396\n100\n", 100, 2},
                                           CasoCodice{"empty_line_before", "\n\n33\n", 33, 1},
                                           CasoCodice{"cr_lf", "-1\r\n8\r\n", 8, 2}),
                         [](const auto& info) { return std::string(info.param.nome); });

// Both answers are refused, one as text and one as out of range, before the input ends. The
// caller's 77 survives all of it, so the result must be checked before the code is used.
TEST(ChiediCodice, EndOfInputIsNoCode) {
    ConsoleFinta f("abc\n-4\n");
    std::int32_t cod = 77;
    EXPECT_EQ(ChiediCodice(f.con, "P: ", cod), Esito::FineInput);
    EXPECT_EQ(cod, 77);
}

// ---- CaricaAltriCampi ----

struct CasoCampi {
    const char* nome;
    std::string input;
    // Its code is 0 in each case and is not compared; the test checks instead that the entry
    // leaves the code already set alone.
    Dipendente atteso;
    std::string trascrizione;
};

const std::string C = "\tInserisci Cognome: ";
const std::string N = "\tInserisci Nome: ";
const std::string S = "\tInserisci Stipendio: ";
const std::string L = "\tInserisci Livello: ";
// The transcript when no answer is refused. Each refusal repeats the prompt of its field, so C + C
// + N + S + L means one surname turned down. This must stay below the four strings it joins, since
// globals of one file are initialised in the order they are defined.
const std::string ok = C + N + S + L;
const std::string l50(50, 'a');
const std::string l51(51, 'a');
// 25 times "ò": 50 bytes as stored, the longest name.
const std::string o25 = [] {
    std::string o;
    for (int i = 0; i < 25; ++i) o += "\xC3\xB2";
    return o;
}();

class CaricaAltriCampiTest : public ::testing::TestWithParam<CasoCampi> {};

TEST_P(CaricaAltriCampiTest, AcceptsOnlyValuesWithinTheirBounds) {
    const CasoCampi& c = GetParam();
    // Ends the last answer, which the cases write without its break.
    ConsoleFinta f(c.input + "\n");
    Dipendente d;
    d.Codice = 321;
    ASSERT_EQ(CaricaAltriCampi(f.con, d), Esito::Ok);
    EXPECT_EQ(d.Codice, 321);
    EXPECT_EQ(d.Cognome, c.atteso.Cognome);
    EXPECT_EQ(d.Nome, c.atteso.Nome);
    EXPECT_EQ(d.Stipendio, c.atteso.Stipendio);
    EXPECT_EQ(d.Livello, c.atteso.Livello);
    EXPECT_EQ(f.Trascrizione(), c.trascrizione);
}

// The bound on names is in bytes: 25 accented letters and an "a" are 26 characters but 51 bytes,
// and refused. An empty name is asked again, while blanks alone are taken. Near 1200 floats are
// about 0.00012 apart, so 1200.00001 becomes 1200 and passes, while 1200.01 does not. "1.000,50"
// is refused, not read as a thousand. Literals are split after some \x escapes because a following
// hex digit would join the escape, and "B\0" is given its length because the zero byte would
// otherwise end it.
INSTANTIATE_TEST_SUITE_P(
    Campi, CaricaAltriCampiTest,
    ::testing::Values(
        CasoCampi{"plain", "Rossi\nMario\n1000\n6", {0, "Rossi", "Mario", 1000.0f, 6}, ok},
        CasoCampi{
            "empty_surname", "\nRossi\nMario\n1000\n6", {0, "Rossi", "Mario", 1000.0f, 6}, C + ok},
        CasoCampi{"empty_name",
                  "Rossi\n\nMario\n1000\n6",
                  {0, "Rossi", "Mario", 1000.0f, 6},
                  C + N + N + S + L},
        CasoCampi{
            "fifty_characters", l50 + "\n" + l50 + "\n1000\n6", {0, l50, l50, 1000.0f, 6}, ok},
        CasoCampi{"fifty_one_characters",
                  l51 + "\nR\n" + l51 + "\nM\n1000\n6",
                  {0, "R", "M", 1000.0f, 6},
                  C + C + N + N + S + L},
        CasoCampi{"accented_names_count_bytes",
                  o25 + "a\n" + o25 + "\nNicol\xC3\xB2\n1000\n6",
                  {0, o25, "Nicol\xC3\xB2", 1000.0f, 6},
                  C + C + N + S + L},
        CasoCampi{"blanks_only", "   \n \n1000\n6", {0, "   ", " ", 1000.0f, 6}, ok},
        CasoCampi{"control_bytes_refused_tab_included",
                  "\x1b[2J\nRo\rssi\nRossi\nMa\trio\nA\x7f\n" + std::string("B\0", 2) +
                      "\nMario\n1000\n6",
                  {0, "Rossi", "Mario", 1000.0f, 6},
                  C + C + C + N + N + N + N + S + L},
        CasoCampi{"c1_controls_refused_other_encodings_taken_as_typed",
                  "Ro\xC2\x9B"
                  "2Jssi\n\xC2\x85Rossi\nRossi\nMar\xED"
                  "a\n1000\n6",
                  {0, "Rossi",
                   "Mar\xED"
                   "a",
                   1000.0f, 6},
                  C + C + C + N + S + L},
        CasoCampi{"spaces_kept",
                  "  De  Luca \nAnna Maria\n1000\n6",
                  {0, "  De  Luca ", "Anna Maria", 1000.0f, 6},
                  ok},
        CasoCampi{"separator_refused",
                  "Ros|si\nRossi\nMa|rio\nMario\n1000\n6",
                  {0, "Rossi", "Mario", 1000.0f, 6},
                  C + C + N + N + S + L},
        CasoCampi{
            "salary_899_99", "R\nM\n899.99\n1000\n6", {0, "R", "M", 1000.0f, 6}, C + N + S + S + L},
        CasoCampi{"salary_900", "R\nM\n900\n6", {0, "R", "M", 900.0f, 6}, ok},
        CasoCampi{"salary_1200", "R\nM\n1200\n6", {0, "R", "M", 1200.0f, 6}, ok},
        CasoCampi{"salary_1200_01",
                  "R\nM\n1200.01\n1000\n6",
                  {0, "R", "M", 1000.0f, 6},
                  C + N + S + S + L},
        CasoCampi{"salary_decimal_comma", "R\nM\n950,50\n6", {0, "R", "M", 950.5f, 6}, ok},
        CasoCampi{"salary_comma_and_point_below_the_bounds",
                  "R\nM\n1.000,50\n1000\n6",
                  {0, "R", "M", 1000.0f, 6},
                  C + N + S + S + L},
        CasoCampi{"salary_exponent", "R\nM\n1e3\n6", {0, "R", "M", 1000.0f, 6}, ok},
        CasoCampi{"salary_rounds_to_1200", "R\nM\n1200.00001\n6", {0, "R", "M", 1200.0f, 6}, ok},
        CasoCampi{"salary_nan", "R\nM\nnan\n1000\n6", {0, "R", "M", 1000.0f, 6}, C + N + S + S + L},
        CasoCampi{"salary_inf",
                  "R\nM\ninf\n1e99\n1000\n6",
                  {0, "R", "M", 1000.0f, 6},
                  C + N + S + S + S + L},
        CasoCampi{"level_5", "R\nM\n1000\n5\n6", {0, "R", "M", 1000.0f, 6}, ok + L},
        CasoCampi{"level_9", "R\nM\n1000\n9", {0, "R", "M", 1000.0f, 9}, ok},
        CasoCampi{"level_10", "R\nM\n1000\n10\n7", {0, "R", "M", 1000.0f, 7}, ok + L},
        CasoCampi{"level_7_5", "R\nM\n1000\n7.5", {0, "R", "M", 1000.0f, 7}, ok},
        CasoCampi{"level_a_word", "R\nM\n1000\nsei\n8", {0, "R", "M", 1000.0f, 8}, ok + L}),
    [](const auto& info) { return std::string(info.param.nome); });

// A refused answer is quoted on standard error as a screen may show it: no
// control, C0 or C1, and no byte of another encoding reaches the terminal,
// and the quote is never cut inside a character.
TEST(CaricaAltriCampi, ARefusedAnswerIsQuotedWithoutControlsOrBrokenCharacters) {
    // The sign takes bytes 60 to 62, so a cut inside it has to drop it whole and leave the 59
    // letters.
    const std::string lungo =
        std::string(59, 'a') + "\xE2\x82\xAC" + "zzz";  // the euro sign at the cut
    ConsoleFinta f(
        "\x1b[2J\xC2\x9B"
        "31m\xFF|\n" +
        lungo + "|\nRossi\nMario\n1000\n6\n");
    Dipendente d;
    ASSERT_EQ(CaricaAltriCampi(f.con, d), Esito::Ok);
    // The two-byte C1 control becomes a single question mark, as do the escape byte and the stray
    // \xFF, while the separator that is not allowed in a name is printed as it is. The quote can
    // run past the 50 bytes a surname may have.
    EXPECT_EQ(f.Diagnostica(),
              "dipendenti: riga 1: risposta non ammessa: ?[2J?31m?|\n"
              "dipendenti: riga 2: risposta non ammessa: " +
                  std::string(59, 'a') + "\n");
}

// The inputs stop before the surname, the name, the salary and the level in turn. The last one
// stops after a refused level, so asking again must also end there and not loop.
TEST(CaricaAltriCampi, EndOfInputAtAnyField) {
    for (const char* input :
         {"", "Rossi\n", "Rossi\nMario\n", "Rossi\nMario\n1000\n", "Rossi\nMario\n1000\n5\n"}) {
        ConsoleFinta f(input);
        Dipendente d;
        EXPECT_EQ(CaricaAltriCampi(f.con, d), Esito::FineInput) << input;
    }
}

}  // namespace
