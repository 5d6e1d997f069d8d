#include "controllo.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>

#include "flusso.hpp"
#include "piattaforma.hpp"

namespace {

// The whole of `campo` is an integer, as a typed answer or a line's field may
// give it (blanks before it skipped).
bool InteroIntero(std::string_view campo, std::int32_t& valore) {
    campo = SenzaSpaziIniziali(campo);
    std::size_t usati = 0;
    return ConvertiIntero(campo, valore, usati) == Conversione::Ok && usati == campo.size();
}

// "%4.2f" as the program writes a salary: digits, a point, two decimals.
bool ComeLoScriveIlProgramma(std::string_view campo) {
    const std::size_t punto = campo.find('.');
    if (punto == std::string_view::npos || punto == 0 || campo.size() - punto != 3) return false;
    return std::all_of(campo.begin(), campo.end(),
                       [](char c) { return c == '.' || EUnaCifra(c); }) &&
           std::count(campo.begin(), campo.end(), '.') == 1;
}

}  // namespace

long ControlloRegistro::Esegui(LettoreRegistro& f, const Segnala& segnala) {
    Riga r;
    long n = 0;
    std::string_view a_capo_ultimo;
    while (f.Prossima(r)) {
        ++n;
        if (!r.intera) {
            // Longer than the view: no record is; its rest is passed over
            // (after which the view of its start is no more).
            Codice(r.testo, n, segnala);
            std::size_t byte = r.testo.size();
            std::string_view pezzo;
            while (f.ProssimoPezzo(r, pezzo)) byte += pezzo.size();
            segnala({Rilievo::RigaLunga, n, {}, static_cast<long>(byte)});
        } else {
            Campi(r.testo, n, segnala);
        }
        a_capo_ultimo = r.a_capo;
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
    if (f.ErroreLettura() == 0 && !a_capo_ultimo.empty())
        segnala(Segnalazione(Rilievo::ACapoFinale, n));
    return records_;
}

void ControlloRegistro::Codice(std::string_view testo, long n, const Segnala& segnala) {
    const std::optional<std::int32_t> codice = CodiceDellaRiga(testo);
    if (codice) ++records_;
    // An operation finds the line by it, whatever the rest.
    if (codice && *codice >= MIN_CODICE && *codice <= MAX_CODICE) {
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
        con_codice_ = true;
        codice_prima_ = *codice;
        riga_prima_ = n;
    }
}

void ControlloRegistro::Campi(std::string_view testo, long n, const Segnala& segnala) {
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
    Nome(campi[1], n, Rilievo::CognomeVuoto, segnala);
    Nome(campi[2], n, Rilievo::NomeVuoto, segnala);
    if (ComeLoScriveIlProgramma(campi[3]) && campi[3].size() <= 8) {
        // The usual form, in cents: what single precision gives for it too.
        long centesimi = 0;
        for (const char c : campi[3]) {
            if (c != '.') centesimi = centesimi * 10 + (c - '0');
        }
        if (centesimi < 90000 || centesimi > 120000) {
            segnala(Segnalazione(Rilievo::StipendioFuori, n, campi[3]));
        }
    } else {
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

void ControlloRegistro::Nome(std::string_view campo, long n, Rilievo vuoto,
                             const Segnala& segnala) {
    // The three findings of a name follow each other in Rilievo: empty, too
    // long, a control; and its note of bytes that are no UTF-8.
    const auto lungo = static_cast<Rilievo>(static_cast<int>(vuoto) + 1);
    const auto controllo = static_cast<Rilievo>(static_cast<int>(vuoto) + 2);
    const Rilievo non_utf8 =
        vuoto == Rilievo::CognomeVuoto ? Rilievo::CognomeNonUtf8 : Rilievo::NomeNonUtf8;
    const std::size_t massimo = vuoto == Rilievo::CognomeVuoto ? MAX_LEN_COGNOME : MAX_LEN_NOME;
    if (campo.empty()) {
        segnala({vuoto, n});
        return;
    }
    if (campo.size() > massimo) segnala({lungo, n, campo, static_cast<long>(campo.size())});
    // The usual name: printable ASCII alone.
    if (std::all_of(campo.begin(), campo.end(),
                    [](char c) { return static_cast<unsigned char>(c - 0x20) < 0x5f; })) {
        return;
    }
    bool di_controllo = false, non_utf8_visto = false;
    for (std::size_t i = 0; i < campo.size();) {
        const std::size_t l = LunghezzaUtf8(campo, i);
        if (l == 0) {
            non_utf8_visto = true;
            ++i;
            continue;
        }
        if ((l == 1 && EUnControllo(campo[i])) || EUnControlloC1(campo, i)) di_controllo = true;
        i += l;
    }
    if (di_controllo) segnala({controllo, n, campo});
    if (non_utf8_visto) segnala({non_utf8, n, campo});
}

// ---- the report of dipendenti --controlla ----

namespace {

// What the check says of each finding, in the order of Rilievo: "%c" the
// code, "%p" the code before it, "%r" that code's line, "%v" the value, "%s"
// the field as the line has it.
constexpr const char* TESTI_CONTROLLO[] = {
    "codice %c fuori ordine, dopo il codice %p della riga %r",      // FuoriOrdine
    "codice %c doppio: c'e' gia' alla riga %r",                     // Doppio
    "non e' un dipendente: %v campi separati da | invece di 5",     // NonCinqueCampi
    "riga di %v byte, troppo lunga per un dipendente",              // RigaLunga
    "codice non valido: %s",                                        // CodiceNonValido
    "codice fuori dai limiti (da 0 a 9999): %s",                    // CodiceFuori
    "cognome vuoto",                                                // CognomeVuoto
    "cognome di %v byte, piu' di 50",                               // CognomeLungo
    "cognome con un carattere di controllo: %s",                    // CognomeControllo
    "nome vuoto",                                                   // NomeVuoto
    "nome di %v byte, piu' di 50",                                  // NomeLungo
    "nome con un carattere di controllo: %s",                       // NomeControllo
    "stipendio non valido: %s",                                     // StipendioNonValido
    "stipendio fuori dai limiti (da 900.00 a 1200.00): %s",         // StipendioFuori
    "livello non valido: %s",                                       // LivelloNonValido
    "livello fuori dai limiti (da 6 a 9): %s",                      // LivelloFuori
    "nota: riga vuota",                                             // RigaVuota
    "nota: a capo dopo l'ultima riga",                              // ACapoFinale
    "nota: a capo fatto di un CR da solo",                          // ACapoCr
    "nota: a capo %s tra righe che ne hanno un altro",              // ACapoMisto
    "nota: stipendio non scritto con il punto e due decimali: %s",  // StipendioNonScritto
    "nota: cognome con byte che non sono UTF-8: %s",                // CognomeNonUtf8
    "nota: nome con byte che non sono UTF-8: %s",                   // NomeNonUtf8
};
static_assert(std::size(TESTI_CONTROLLO) == static_cast<std::size_t>(Rilievo::NomeNonUtf8) + 1,
              "one text for every finding");

// A field quoted in a finding, as a screen may show it.
std::string Citato(std::string_view campo, Rilievo r) {
    if (r == Rilievo::ACapoMisto) return campo == "\r\n" ? "CR LF" : "LF";
    return Visibile(InizioUtf8(campo, 60), false);
}

void Numero(std::string& riga, long n) {
    char cifre[24];
    riga.append(cifre, std::to_chars(cifre, cifre + sizeof cifre, n).ptr);
}

// "1 dipendente" / "2 dipendenti".
void Quanti(Flusso& out, long n, const char* uno, const char* piu) {
    out << n << " " << (n == 1 ? uno : piu);
}

}  // namespace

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
    std::string riga;
    ControlloRegistro controllo;
    const long dipendenti = controllo.Esegui(f, [&](const Segnalazione& s) {
        ++(EUnaNota(s.rilievo) ? note : problemi);
        riga.assign(inizio);
        Numero(riga, s.riga);
        riga += ": ";
        for (const char* c = TESTI_CONTROLLO[static_cast<std::size_t>(s.rilievo)]; *c != '\0';
             ++c) {
            const char* segno = std::strchr(c, '%');
            if (segno == nullptr) {
                riga += c;
                break;
            }
            riga.append(c, segno);
            c = segno;
            switch (*++c) {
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
    if (f.ErroreLettura() != 0) {
        err << "dipendenti: " << nome << ": " << piattaforma::Motivo(f.ErroreLettura()) << "\n";
        return 2;
    }
    out << nome << ": ";
    Quanti(out, dipendenti, "dipendente", "dipendenti");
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
