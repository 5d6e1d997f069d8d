// Fuzz target: the spreadsheet file's reader and the salary's forms on
// arbitrary bytes. The bytes are the file; it is read twice, in reads of
// varying size and in reads as large as the reader asks, and both readings
// must give the same rows, whatever falls across a read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "csv.hpp"
#include "piattaforma.hpp"
#include "in_memoria.hpp"

namespace {

std::vector<RigaCsv> Righe(std::string_view dati, bool a_pezzi, char& separatore) {
    FileInMemoria foglio;
    foglio.dati = dati;
    foglio.a_pezzi = a_pezzi;
    piattaforma::SostituzioneChiamate in_memoria(foglio);
    LettoreCsv csv(3);
    separatore = csv.Separatore();
    std::vector<RigaCsv> righe;
    RigaCsv r;
    long prima = 0;
    while (csv.Prossima(r)) {
        Verifica(r.riga > prima, "a row that does not start after the one before");
        prima = r.riga;
        Verifica(r.quanti >= 1 && r.campi.size() == std::min(r.quanti, LettoreCsv::CAMPI_TENUTI) &&
                     r.byte.size() == r.campi.size(),
                 "the fields kept are not the first ones");
        for (std::size_t i = 0; i < r.campi.size(); ++i) {
            Verifica(r.campi[i].size() == std::min(r.byte[i], LettoreCsv::BYTE_TENUTI),
                     "a field's bytes kept are not its first ones");
            float stipendio = -1;
            if (LeggiStipendio(r.campi[i], stipendio)) {
                Verifica(std::isfinite(stipendio) && stipendio >= 0, "a salary that is no amount");
            }
        }
        righe.push_back(r);
    }
    Verifica(csv.ErroreLettura() == 0, "a read error from memory");
    return righe;
}

bool Uguali(const RigaCsv& a, const RigaCsv& b) {
    return a.campi == b.campi && a.quanti == b.quanti && a.byte == b.byte && a.riga == b.riga &&
           a.virgolette_aperte == b.virgolette_aperte &&
           a.virgolette_fuori_posto == b.virgolette_fuori_posto;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
    const std::string_view dati(reinterpret_cast<const char*>(d), n);
    char separatore = 0, separatore_a_pezzi = 0;
    const std::vector<RigaCsv> intere = Righe(dati, false, separatore);
    const std::vector<RigaCsv> a_pezzi = Righe(dati, true, separatore_a_pezzi);
    Verifica(separatore == separatore_a_pezzi, "the separator depends on the reads");
    Verifica(intere.size() == a_pezzi.size() &&
                 std::equal(intere.begin(), intere.end(), a_pezzi.begin(), Uguali),
             "the rows depend on the reads");
    // Every byte is in some row: the last row ends on the file's last line.
    if (!intere.empty()) {
        const long righe_del_file =
            1 + std::count(dati.begin(), dati.end(), '\n') - (dati.back() == '\n' ? 1 : 0);
        Verifica(intere.back().riga <= righe_del_file, "a row past the file's lines");
    }
    return 0;
}
