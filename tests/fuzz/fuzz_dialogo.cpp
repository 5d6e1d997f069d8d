// Fuzz target: arbitrary bytes typed into a whole dialogue (the menu and the
// five operations) on a small register in the working folder. After every
// operation the register must still keep its invariants: ascending unique
// codes, one line break between records and none after the last, every line
// five fields within their bounds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console.hpp"
#include "console_finta.hpp"
#include "dipendente.hpp"
#include "operazioni.hpp"
#include "registro.hpp"

namespace {

using Operazione = EsitoOperazione (*)(Console&);

// Five records with rising codes and no line break after the last, so Rotto finds nothing wrong
// with it. If it did, valido would start false and the invariants would go unchecked until an
// operation left a good register.
const char REGISTRO_INIZIALE[] =
    "100|Rossi|Mario|1000.00|6\n150|Neri|Luca|950.00|7\n200|Bianchi|Anna|1200.00|9\n"
    "300|Verdi|Paola|900.00|8\n9999|Ultimo|Zeta|1100.25|6";

// Opened as binary so that line breaks arrive as they are stored. A file that can't be opened
// gives an empty string, which Rotto accepts as an empty register.
std::string Leggi() {
    std::ifstream in(FILE_DIPENDENTI, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Intero(const std::string& t, long lo, long hi, long& v) {
    // Digits only, at most five of them, so std::stol below can neither throw nor overflow.
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    v = std::stol(t);
    // Printing the value back rejects leading zeros: "0100" reads as 100, prints as "100" and
    // differs from the text.
    return v >= lo && v <= hi && std::to_string(v) == t;
}

// Empty when the register keeps its invariants, else what is broken.
std::string Rotto(const std::string& r) {
    if (r.empty()) return "";
    long precedente = -1;
    std::size_t inizio = 0;
    for (;;) {
        const std::size_t fine = r.find('\n', inizio);
        const std::string riga = r.substr(inizio, fine == std::string::npos ? fine : fine - inizio);
        // One slot more than a record needs, so that a surplus field shows. Four bars end the loop
        // with n at 4, five bars with n at 5, and six or more run it out at 6; only 4 passes.
        std::string campi[6];
        std::size_t n = 0, da = 0;
        for (; n < 6; ++n) {
            const std::size_t bar = riga.find('|', da);
            campi[n] = riga.substr(da, bar == std::string::npos ? bar : bar - da);
            if (bar == std::string::npos) break;
            da = bar + 1;
        }
        if (n != 4) return "a line without five fields: " + riga;
        long codice, livello;
        if (!Intero(campi[0], MIN_CODICE, MAX_CODICE, codice)) return "a bad code: " + riga;
        // An equal code is refused too, which catches duplicates. Starting from -1 lets the first
        // record through, whatever its code.
        if (codice <= precedente) return "codes out of order or repeated: " + riga;
        precedente = codice;
        for (int i : {1, 2}) {
            if (campi[i].empty() || campi[i].size() > MAX_LEN_COGNOME)
                return "a name out of bounds: " + riga;
        }
        const std::string& s = campi[3];
        const std::size_t punto = s.find('.');
        // The size must reach exactly two characters past the point: in "1000.00" the point is at
        // 4 and the size is 7.
        if (punto == std::string::npos || s.size() != punto + 3 ||
            s.find_first_not_of("0123456789.") != std::string::npos)
            return "a bad salary: " + riga;
        const double stipendio = std::stod(s);
        if (stipendio < MIN_STIPENDIO || stipendio > MAX_STIPENDIO)
            return "a salary out of bounds: " + riga;
        if (!Intero(campi[4], MIN_LIVELLO, MAX_LIVELLO, livello)) return "a bad level: " + riga;
        if (fine == std::string::npos) return "";
        // Without this test a final line break would lead to one more round on an empty line,
        // reported as lacking five fields.
        if (fine + 1 == r.size()) return "a line break after the last record";
        inizio = fine + 1;
    }
}

// Durability is not what this target looks at: no syncs, for speed.
struct SenzaSincronizzare : piattaforma::ChiamateDiSistema {
    int Sincronizza(piattaforma::Descrittore) override { return 0; }
    int SincronizzaCartella(piattaforma::Descrittore) override { return 0; }
};

}  // namespace

// The register lives in the working folder, which whoever runs the target
// makes and removes (tests/fuzz/esegui.cmake): the target leaves in it only
// the register and, were a run cut short, its scratch file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static SenzaSincronizzare chiamate;
    static piattaforma::SostituzioneChiamate in_uso(chiamate);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
    {
        // Each input starts from the same register, whatever the one before did to it. The inner
        // block closes the stream, which flushes it, before Leggi opens the file.
        std::ofstream out(FILE_DIPENDENTI, std::ios::binary | std::ios::trunc);
        out << REGISTRO_INIZIALE;
    }
    // The length is passed explicitly because the bytes may hold zeros. By default the console
    // acts as a pipe, not a terminal.
    ConsoleFinta f(std::string(reinterpret_cast<const char*>(d), n));
    std::string prima = Leggi();
    bool valido = Rotto(prima).empty();
    std::int32_t scelta = 0;
    // Bounds the work done on one input.
    for (int giri = 0; giri < 1000; ++giri) {
        f.con.Chiedi("\tScelta: ");
        const Esito letta = f.con.LeggiIntero(scelta);
        if (letta == Esito::FineInput) break;
        // With -1 a bad entry neither repeats the operation of the round before nor counts as 0,
        // which ends the dialogue below.
        if (letta == Esito::NonValido) scelta = -1;
        // The menu's choices 1 to 5; any other does nothing here.
        static const Operazione operazioni[] = {InserisciDipendente, AggiornaDipendente,
                                                CancellaDipendente, VisualizzaDipendente,
                                                StampaDipendenti};
        const EsitoOperazione esito = scelta >= 1 && scelta <= 5 ? operazioni[scelta - 1](f.con)
                                                                 : EsitoOperazione::Completata;
        const std::string dopo = Leggi();
        // Input that ends halfway through an operation must leave the register byte for byte as it
        // was.
        if (esito == EsitoOperazione::InputTerminato && dopo != prima) {
            std::fprintf(stderr, "an abandoned operation changed the register\n");
            std::abort();
        }
        const std::string rotto = Rotto(dopo);
        // An operation is blamed only if the register was good before it ran; valido and prima are
        // brought up to date at the end of each round for this comparison.
        if (valido && !rotto.empty()) {
            std::fprintf(stderr, "the register lost its invariants: %s\n", rotto.c_str());
            std::abort();
        }
        if (std::filesystem::exists(FILE_APPOGGIO)) {
            std::fprintf(stderr, "a scratch file was left behind\n");
            std::abort();
        }
        valido = rotto.empty();
        prima = dopo;
        // Choice 0 runs no operation but still goes through the checks above before it stops here.
        if (esito == EsitoOperazione::InputTerminato || scelta == 0) break;
        f.con.AttendiTasto();
        // The transcript is not looked at: keep it from growing.
        f.out.Dimentica();
    }
    return 0;
}
