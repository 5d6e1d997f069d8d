/*
 * Checks a register file line by line, writes a line on `err` for each finding and closes with
 * totals on `out`. ControllaRegistro() opens the reader and hands it to EsameRegistro::Esegui()
 * with a callback; Esegui() passes each whole line to Campi(), which goes through Codice() for
 * order and doubles and Nome() for the two names. What has to be compared across lines (codes
 * seen, the code before, the kinds of line break) is kept in the EsameRegistro. A finding's field
 * is a view of the line being read, so the callback has to use it before it returns.
 */
#include "controllo.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <string>

#include "flusso.hpp"
#include "piattaforma.hpp"

namespace {

// The whole of `campo` is an integer, as a typed answer or a line's field may
// give it (blanks before it skipped).
bool InteroIntero(std::string_view campo, std::int32_t& valore) {
    // Blanks are dropped first, then every character left must be used by the conversion: " 12"
    // passes, while "12x" converts two characters of three and fails.
    campo = SenzaSpaziIniziali(campo);
    std::size_t usati = 0;
    return ConvertiIntero(campo, valore, usati) == Conversione::Ok && usati == campo.size();
}

// "%4.2f" as the program writes a salary: digits, a point, two decimals.
bool ComeLoScriveIlProgramma(std::string_view campo) {
    // From the point to the end there must be three characters, so "1234.50" (7 - 4) passes and
    // "1234.5" does not. A sign or a blank fails the digits test; the count of points is what
    // turns down "1..5", which passes the others.
    const std::size_t punto = campo.find('.');
    if (punto == std::string_view::npos || punto == 0 || campo.size() - punto != 3) return false;
    return std::all_of(campo.begin(), campo.end(),
                       [](char c) { return c == '.' || EUnaCifra(c); }) &&
           std::count(campo.begin(), campo.end(), '.') == 1;
}

// The bounds of a salary in cents, as the usual form writes it.
constexpr long CENTESIMI_MIN = static_cast<long>(MIN_STIPENDIO * 100.0f + 0.5f);
// The cast drops the fraction, hence the half cent added before it.
constexpr long CENTESIMI_MAX = static_cast<long>(MAX_STIPENDIO * 100.0f + 0.5f);

}  // namespace

// Tells a note from a problem: only problems make the check's status 1. There is no default, so a
// new finding has to be placed on one side or the other.
bool EUnaNota(Rilievo r) {
    switch (r) {
        case Rilievo::RigaVuota:
        case Rilievo::ACapoFinale:
        case Rilievo::ACapoCr:
        case Rilievo::ACapoMisto:
        case Rilievo::StipendioNonScritto:
        case Rilievo::CognomeNonUtf8:
        case Rilievo::NomeNonUtf8:
            return true;
        case Rilievo::FuoriOrdine:
        case Rilievo::Doppio:
        case Rilievo::NonCinqueCampi:
        case Rilievo::RigaLunga:
        case Rilievo::CodiceNonValido:
        case Rilievo::CodiceFuori:
        case Rilievo::CognomeVuoto:
        case Rilievo::CognomeLungo:
        case Rilievo::CognomeControllo:
        case Rilievo::NomeVuoto:
        case Rilievo::NomeLungo:
        case Rilievo::NomeControllo:
        case Rilievo::StipendioNonValido:
        case Rilievo::StipendioFuori:
        case Rilievo::LivelloNonValido:
        case Rilievo::LivelloFuori:
            return false;
    }
    // Reached only by a value outside the enumeration; where asserts are off it counts as a
    // problem, the stricter side.
    assert(false);
    return false;
}

// The findings of a surname and of a first name, and their bound.
const EsameRegistro::RilieviDelNome EsameRegistro::COGNOME = {
    Rilievo::CognomeVuoto, Rilievo::CognomeLungo, Rilievo::CognomeControllo,
    Rilievo::CognomeNonUtf8, MAX_LEN_COGNOME};
// The same set for the first name, which lets Nome() check both fields with one body. The values
// go by position: empty, too long, control character, not UTF-8, then the greatest length in
// bytes.
const EsameRegistro::RilieviDelNome EsameRegistro::NOME = {Rilievo::NomeVuoto, Rilievo::NomeLungo,
                                                           Rilievo::NomeControllo,
                                                           Rilievo::NomeNonUtf8, MAX_LEN_NOME};

// Returns how many lines gave a code, not how many were read: a line with a code and other faults
// counts, an empty one does not. Nothing is reset at the start, so an object serves for one
// register.
long EsameRegistro::Esegui(LettoreRegistro& f, const Segnala& segnala) {
    Riga r;
    long n = 0;
    std::string_view a_capo_ultimo;
    while (f.Prossima(r)) {
        ++n;
        if (!r.intera) {
            // Longer than the view: no record is; its rest is passed over
            // (after which the view of its start is no more).
            Codice(r.testo, n, segnala);
            // The start of the line is counted already, so the pieces add only the rest: a start
            // of 4000 bytes and pieces of 4000 and 100 give 8100.
            std::size_t byte = r.testo.size();
            std::string_view pezzo;
            while (f.ProssimoPezzo(r, pezzo)) byte += pezzo.size();
            segnala({Rilievo::RigaLunga, n, {}, static_cast<long>(byte)});
        } else {
            Campi(r.testo, n, segnala);
        }
        // Taken after the rest of a long line has been passed over, as ProssimoPezzo() works on
        // the same Riga. After the loop only its being empty matters.
        a_capo_ultimo = r.a_capo;
        // A lone CR is told once, at its first line, and is left out of the comparison between LF
        // and CR LF.
        if (r.a_capo == "\r") {
            if (!cr_) segnala(Segnalazione(Rilievo::ACapoCr, n));
            cr_ = true;
        } else if (!r.a_capo.empty()) {
            if (a_capo_primo_.empty()) {
                a_capo_primo_ = r.a_capo == "\n" ? "\n" : "\r\n";
            } else if (r.a_capo != a_capo_primo_ && !misto_) {
                misto_ = true;
                segnala(Segnalazione(Rilievo::ACapoMisto, n, r.a_capo));
            }
        }
    }
    // After a failed read the last line seen need not be the last of the file, so its line break
    // proves nothing. An empty file leaves the view empty and gives no finding.
    if (f.ErroreLettura() == 0 && !a_capo_ultimo.empty())
        segnala(Segnalazione(Rilievo::ACapoFinale, n));
    return records_;
}

// Checks a line's code against those before it. Campi() calls this before it counts the fields,
// and Esegui() calls it for overlong lines too, so a damaged line still takes part in order and
// doubles.
void EsameRegistro::Codice(std::string_view testo, long n, const Segnala& segnala) {
    const std::optional<std::int32_t> codice = CodiceDellaRiga(testo);
    if (codice) ++records_;
    // An operation finds the line by it, whatever the rest.
    if (codice && *codice >= MIN_CODICE && *codice <= MAX_CODICE) {
        // The range test above keeps this index within the codes allowed. Lines are numbered from
        // 1, so 0 means the code has not been met.
        const long prima = righe_codice_[static_cast<std::size_t>(*codice)];
        if (prima != 0) {
            Segnalazione s(Rilievo::Doppio, n);
            s.codice = *codice;
            s.riga_prima = prima;
            segnala(s);
        } else {
            righe_codice_[static_cast<std::size_t>(*codice)] = n;
            if (con_codice_ && *codice < codice_prima_) {
                Segnalazione s(Rilievo::FuoriOrdine, n);
                s.codice = *codice;
                s.codice_prima = codice_prima_;
                s.riga_prima = riga_prima_;
                segnala(s);
            }
        }
    }
    if (codice) {
        // The code before is the last one read, not the highest, and it is replaced even by one
        // out of order, double or out of range. With 5, 3, 4 only the 3 is told, since 4 is then
        // compared with 3. A line without a code leaves it as it was.
        con_codice_ = true;
        codice_prima_ = *codice;
        riga_prima_ = n;
    }
}

// Checks one whole line. An empty line or a wrong number of fields ends the check early; otherwise
// every field is looked at, so one line can give several findings.
void EsameRegistro::Campi(std::string_view testo, long n, const Segnala& segnala) {
    if (ERigaVuota(testo)) {
        segnala(Segnalazione(Rilievo::RigaVuota, n));
        return;
    }
    Codice(testo, n, segnala);
    // The fields: exactly five, separated by one "|" each.
    std::string_view campi[5];
    std::size_t quanti = 0;
    for (std::size_t da = 0;;) {
        const std::size_t barra = testo.find(SEPARATORE, da);
        // On the last field `barra` is npos and substr() stops at the end of the text. Fields past
        // the fifth are counted but not stored, so that the finding can give the true number:
        // "1|a|b|9.00|2|" has six, the last one empty.
        if (quanti < 5) campi[quanti] = testo.substr(da, barra - da);
        ++quanti;
        if (barra == std::string_view::npos) break;
        da = barra + 1;
    }
    if (quanti != 5) {
        segnala({Rilievo::NonCinqueCampi, n, {}, static_cast<long>(quanti)});
        return;
    }
    std::int32_t numero = 0;
    if (!InteroIntero(campi[0], numero)) {
        segnala(Segnalazione(Rilievo::CodiceNonValido, n, campi[0]));
    } else if (numero < MIN_CODICE || numero > MAX_CODICE) {
        segnala(Segnalazione(Rilievo::CodiceFuori, n, campi[0]));
    }
    Nome(campi[1], n, COGNOME, segnala);
    Nome(campi[2], n, NOME, segnala);
    // Eight characters are at most seven digits and the point, so the sum in cents fits any long.
    // "1234.50" becomes 123450, and whole numbers are compared without rounding.
    if (ComeLoScriveIlProgramma(campi[3]) && campi[3].size() <= 8) {
        // The usual form, in cents: what single precision gives for it too.
        long centesimi = 0;
        for (const char c : campi[3]) {
            if (c != '.') centesimi = centesimi * 10 + (c - '0');
        }
        if (centesimi < CENTESIMI_MIN || centesimi > CENTESIMI_MAX) {
            segnala(Segnalazione(Rilievo::StipendioFuori, n, campi[3]));
        }
    } else {
        // Any other form is converted as a typed decimal would be. The order matters: first no
        // number at all, then out of bounds, and only a value that is good but written otherwise,
        // such as "1500" when within the bounds, is a mere note.
        float stipendio = 0;
        std::size_t usati = 0;
        const std::string_view s = SenzaSpaziIniziali(campi[3]);
        if (ConvertiDecimale(s, stipendio, usati) != Conversione::Ok || usati != s.size()) {
            segnala(Segnalazione(Rilievo::StipendioNonValido, n, campi[3]));
        } else if (stipendio < MIN_STIPENDIO || stipendio > MAX_STIPENDIO) {
            segnala(Segnalazione(Rilievo::StipendioFuori, n, campi[3]));
        } else {
            segnala(Segnalazione(Rilievo::StipendioNonScritto, n, campi[3]));
        }
    }
    if (!InteroIntero(campi[4], numero)) {
        segnala(Segnalazione(Rilievo::LivelloNonValido, n, campi[4]));
    } else if (numero < MIN_LIVELLO || numero > MAX_LIVELLO) {
        segnala(Segnalazione(Rilievo::LivelloFuori, n, campi[4]));
    }
}

// An empty name gives that finding alone; otherwise length, control characters and bad UTF-8 are
// told separately, each at most once per name. The length is in bytes, so an accented letter in
// UTF-8 counts for more than one.
void EsameRegistro::Nome(std::string_view campo, long n, const RilieviDelNome& r,
                         const Segnala& segnala) {
    if (campo.empty()) {
        segnala({r.vuoto, n});
        return;
    }
    // Comes before the quick exit below, or a long name in plain ASCII would go unnoticed.
    if (campo.size() > r.massimo) segnala({r.lungo, n, campo, static_cast<long>(campo.size())});
    // The usual name: printable ASCII alone.
    if (SoloAsciiStampabile(campo)) return;
    bool di_controllo = false, non_utf8_visto = false;
    for (std::size_t i = 0; i < campo.size();) {
        const std::size_t l = LunghezzaUtf8(campo, i);
        // A length of 0 marks a byte that starts no valid sequence. Just that byte is skipped, so
        // the characters after it are still examined.
        if (l == 0) {
            non_utf8_visto = true;
            ++i;
            continue;
        }
        // C1 controls take two bytes in UTF-8, so the test of a single byte cannot find them.
        if ((l == 1 && EUnControllo(campo[i])) || EUnControlloC1(campo, i)) di_controllo = true;
        i += l;
    }
    if (di_controllo) segnala({r.controllo, n, campo});
    if (non_utf8_visto) segnala({r.non_utf8, n, campo});
}

// ---- the report of dipendenti --controlla ----

namespace {

std::string N(long n) {
    return std::to_string(n);
}

// "%4.2f" of a bound of the salary.
std::string Stipendio(float s) {
    // The string is made while `buf` still exists, since the text returned may lie in it.
    char buf[64];
    return std::string(FormattaStipendio(s, buf));
}

// What the check says of a finding: "%c" the code, "%p" the code before it,
// "%r" that code's line, "%v" the value, "%s" the field as the line has it.
// The bounds come from the record's own; the switch names every finding,
// which the compiler checks.
std::string_view TestoDi(Rilievo r) {
    // The texts with bounds are static because the function returns a view: a local string would
    // be gone by the time the caller read it. They are also built once, however many findings
    // follow.
    static const std::string codice_fuori =
        "codice fuori dai limiti (da " + N(MIN_CODICE) + " a " + N(MAX_CODICE) + "): %s";
    static const std::string cognome_lungo =
        "cognome di %v byte, piu' di " + N(static_cast<long>(MAX_LEN_COGNOME));
    static const std::string nome_lungo =
        "nome di %v byte, piu' di " + N(static_cast<long>(MAX_LEN_NOME));
    static const std::string stipendio_fuori = "stipendio fuori dai limiti (da " +
                                               Stipendio(MIN_STIPENDIO) + " a " +
                                               Stipendio(MAX_STIPENDIO) + "): %s";
    static const std::string livello_fuori =
        "livello fuori dai limiti (da " + N(MIN_LIVELLO) + " a " + N(MAX_LIVELLO) + "): %s";
    switch (r) {
        case Rilievo::FuoriOrdine:
            return "codice %c fuori ordine, dopo il codice %p della riga %r";
        case Rilievo::Doppio:
            return "codice %c doppio: c'e' gia' alla riga %r";
        case Rilievo::NonCinqueCampi:
            return "non e' un dipendente: %v campi separati da | invece di 5";
        case Rilievo::RigaLunga:
            return "riga di %v byte, troppo lunga per un dipendente";
        case Rilievo::CodiceNonValido:
            return "codice non valido: %s";
        case Rilievo::CodiceFuori:
            return codice_fuori;
        case Rilievo::CognomeVuoto:
            return "cognome vuoto";
        case Rilievo::CognomeLungo:
            return cognome_lungo;
        case Rilievo::CognomeControllo:
            return "cognome con un carattere di controllo: %s";
        case Rilievo::NomeVuoto:
            return "nome vuoto";
        case Rilievo::NomeLungo:
            return nome_lungo;
        case Rilievo::NomeControllo:
            return "nome con un carattere di controllo: %s";
        case Rilievo::StipendioNonValido:
            return "stipendio non valido: %s";
        case Rilievo::StipendioFuori:
            return stipendio_fuori;
        case Rilievo::LivelloNonValido:
            return "livello non valido: %s";
        case Rilievo::LivelloFuori:
            return livello_fuori;
        case Rilievo::RigaVuota:
            return "nota: riga vuota";
        case Rilievo::ACapoFinale:
            return "nota: a capo dopo l'ultima riga";
        case Rilievo::ACapoCr:
            return "nota: a capo fatto di un CR da solo";
        case Rilievo::ACapoMisto:
            return "nota: a capo %s tra righe che ne hanno un altro";
        case Rilievo::StipendioNonScritto:
            return "nota: stipendio non scritto con il punto e due decimali: %s";
        case Rilievo::CognomeNonUtf8:
            return "nota: cognome con byte che non sono UTF-8: %s";
        case Rilievo::NomeNonUtf8:
            return "nota: nome con byte che non sono UTF-8: %s";
    }
    assert(false);
    return {};
}

// A field quoted in a finding, as a screen may show it.
std::string Citato(std::string_view campo, Rilievo r) {
    // The field here is the line break itself, which would split the report's line, so its name is
    // shown.
    if (r == Rilievo::ACapoMisto) return campo == "\r\n" ? "CR LF" : "LF";
    // The cut comes before Visibile(), so the limit applies to the field as the register has it,
    // not to its longer visible form.
    return Visibile(InizioUtf8(campo, 60), false);
}

// The longest 64-bit value takes 20 characters with its sign, so to_chars() cannot run out of
// room. It writes no terminator; `ptr` marks the end of the digits.
void Numero(std::string& riga, long n) {
    char cifre[24];
    riga.append(cifre, std::to_chars(cifre, cifre + sizeof cifre, n).ptr);
}

// "1 dipendente" / "2 dipendenti".
void Quanti(Flusso& out, long n, const char* uno, const char* piu) {
    out << n << " " << (n == 1 ? uno : piu);
}

}  // namespace

// Status 0 when there are no problems, even with notes, 1 when there are some, 2 when the register
// cannot be opened or read.
int ControllaRegistro(const char* percorso, Flusso& out, Flusso& err) {
    // The name as given, as a screen may show it.
    const std::string nome = Visibile(percorso, false);
    LettoreRegistro f;
    if (const int e = f.Apri(percorso)) {
        err << "dipendenti: " << nome << ": " << piattaforma::Motivo(e) << "\n";
        return 2;
    }
    long problemi = 0, note = 0;
    // Each finding's line is made whole, then handed over at once: there may
    // be a million of them.
    const std::string inizio = "dipendenti: " + nome + ": riga ";
    // Kept outside the callback so that its memory is used again for every finding.
    std::string riga;
    EsameRegistro esame;
    const long dipendenti = esame.Esegui(f, [&](const Segnalazione& s) {
        ++(EUnaNota(s.rilievo) ? note : problemi);
        riga.assign(inizio);
        Numero(riga, s.riga);
        riga += ": ";
        const std::string_view testo = TestoDi(s.rilievo);
        for (std::size_t i = 0; i < testo.size(); ++i) {
            const std::size_t segno = testo.find('%', i);
            if (segno == std::string_view::npos || segno + 1 == testo.size()) {
                riga.append(testo.substr(i));
                break;
            }
            riga.append(testo.substr(i, segno - i));
            // Moves to the letter after the "%"; the loop's own increment then steps past it.
            i = segno + 1;
            switch (testo[i]) {
                case 'c':
                    Numero(riga, s.codice);
                    break;
                case 'p':
                    Numero(riga, s.codice_prima);
                    break;
                case 'r':
                    Numero(riga, s.riga_prima);
                    break;
                case 'v':
                    Numero(riga, s.valore);
                    break;
                case 's':
                    riga += Citato(s.campo, s.rilievo);
                    break;
                default:
                    assert(false);
            }
        }
        riga += '\n';
        err << riga;
    });
    // The findings told so far stay on `err`, but no totals are given, as they would cover only
    // part of the register.
    if (f.ErroreLettura() != 0) {
        err << "dipendenti: " << nome << ": " << piattaforma::Motivo(f.ErroreLettura()) << "\n";
        return 2;
    }
    out << nome << ": ";
    Quanti(out, dipendenti, "dipendente", "dipendenti");
    // Notes alone still get the full totals, for example "3 dipendenti, 0 problemi, 1 nota", with
    // status 0.
    if (problemi == 0 && note == 0) {
        out << ", nessun problema\n";
    } else {
        out << ", ";
        Quanti(out, problemi, "problema", "problemi");
        out << ", ";
        Quanti(out, note, "nota", "note");
        out << "\n";
    }
    return problemi == 0 ? 0 : 1;
}
