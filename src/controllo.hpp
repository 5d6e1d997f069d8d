#pragma once
// The check of a register edited by hand: what makes the operations behave
// otherwise than on a register the program wrote (a problem), and what the
// program handles but never writes itself (a note), a line at a time.
//     EsameRegistro().Esegui(lettore, [](const Segnalazione& s) { ... });
//     ControllaRegistro("dipendenti.txt", out, err)   // dipendenti --controlla

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "dipendente.hpp"
#include "registro.hpp"

class Flusso;

// What a check of a register finds on a line. The problems are what makes
// the operations behave otherwise than on a register the program wrote; the
// notes, what the program handles but never writes itself.
enum class Rilievo {
    // problems
    FuoriOrdine,     // a code smaller than the previous record's (codice, codice_prima, riga_prima)
    Doppio,          // a code already seen (codice, riga_prima)
    NonCinqueCampi,  // not five fields (valore: how many)
    RigaLunga,       // longer than any record (valore: bytes)
    CodiceNonValido,  // campo
    CodiceFuori,      // campo
    CognomeVuoto,
    CognomeLungo,      // valore: bytes
    CognomeControllo,  // a control byte, C0 or C1
    NomeVuoto,
    NomeLungo,
    NomeControllo,
    StipendioNonValido,  // campo
    StipendioFuori,      // campo
    LivelloNonValido,    // campo
    LivelloFuori,        // campo
    // notes
    RigaVuota,
    ACapoFinale,          // a line break after the last line
    ACapoCr,              // a CR alone ends the line (the first such line)
    ACapoMisto,           // LF and CR LF both (the first line that differs)
    StipendioNonScritto,  // not written with two decimals and a point (campo)
    CognomeNonUtf8,
    NomeNonUtf8,
};

// A note, what the program handles but never writes itself; else a problem.
bool EUnaNota(Rilievo r);

struct Segnalazione {
    Segnalazione(Rilievo r, long n, std::string_view c = {}, long v = 0)
        : rilievo(r), riga(n), campo(c), valore(v) {}
    Rilievo rilievo;
    long riga;               // counting from 1, the byte-order mark no line
    std::string_view campo;  // the field concerned, as the line has it
    long valore;
    std::int32_t codice = 0;
    std::int32_t codice_prima = 0;
    long riga_prima = 0;
};

// Reads the whole register `f` (just opened) and calls `segnala` for every
// finding, in the order of the lines, holding no more than a line's view
// and one entry per code. The records counted: the lines with a code. A
// read error stops it (f.ErroreLettura() tells).
class EsameRegistro {
  public:
    using Segnala = std::function<void(const Segnalazione&)>;
    long Esegui(LettoreRegistro& f, const Segnala& segnala);

  private:
    // The findings of a line's code, for a line whole in the view or not:
    // a record, and where its code comes again or out of order.
    void Codice(std::string_view testo, long n, const Segnala& segnala);
    // The findings of one line, whole in the view.
    void Campi(std::string_view testo, long n, const Segnala& segnala);
    // What a surname or a first name may be found to be, and its bound.
    struct RilieviDelNome {
        Rilievo vuoto, lungo, controllo, non_utf8;
        std::size_t massimo;
    };
    static const RilieviDelNome COGNOME, NOME;
    // The findings of a surname or a first name.
    void Nome(std::string_view campo, long n, const RilieviDelNome& r, const Segnala& segnala);

    std::vector<long> righe_codice_ =
        std::vector<long>(MAX_CODICE + 1);  // the line of each code, or 0
    bool con_codice_ = false;               // a record came before
    std::int32_t codice_prima_ = 0;
    long riga_prima_ = 0;
    std::string_view a_capo_primo_;  // the first LF or CR LF met
    bool misto_ = false, cr_ = false;
    long records_ = 0;
};

// dipendenti --controlla FILE: reads the register `percorso` without
// changing it and tells, on `err`, each problem and note a line at a time
// ("dipendenti: FILE: riga N: ..."), then on `out` one line of totals.
// The exit status: 0 with no problem, 1 with one, 2 when the file cannot
// be read.
int ControllaRegistro(const char* percorso, Flusso& out, Flusso& err);
