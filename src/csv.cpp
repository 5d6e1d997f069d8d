#include "csv.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dipendente.hpp"
#include "testo.hpp"

namespace {

constexpr std::size_t DIMENSIONE_BUFFER = std::size_t{1} << 16;
constexpr std::string_view EURO = "\xE2\x82\xAC";
constexpr std::string_view SPAZIO_INDIVISIBILE = "\xC2\xA0";
// What a sheet takes for the start of a formula, or for the mark of a text.
bool DaProteggere(char primo) {
    return primo == '\'' || primo == '=' || primo == '+' || primo == '-' || primo == '@';
}

// The blank at testo[i], a space, a tab or a no-break space: its length, or 0.
std::size_t Spazio(std::string_view testo, std::size_t i) {
    if (testo[i] == ' ' || testo[i] == '\t') return 1;
    return testo.substr(i, SPAZIO_INDIVISIBILE.size()) == SPAZIO_INDIVISIBILE
               ? SPAZIO_INDIVISIBILE.size()
               : 0;
}

std::string_view SenzaSpazi(std::string_view testo) {
    for (std::size_t n; !testo.empty() && (n = Spazio(testo, 0)) > 0;) testo.remove_prefix(n);
    for (;;) {
        if (!testo.empty() && (testo.back() == ' ' || testo.back() == '\t')) {
            testo.remove_suffix(1);
        } else if (testo.size() >= SPAZIO_INDIVISIBILE.size() &&
                   testo.substr(testo.size() - SPAZIO_INDIVISIBILE.size()) == SPAZIO_INDIVISIBILE) {
            testo.remove_suffix(SPAZIO_INDIVISIBILE.size());
        } else {
            return testo;
        }
    }
}

// The integer part of a salary written with a decimal comma: digits, or
// digits grouped by dots, each group after the first of exactly three.
bool InteriRaggruppati(std::string_view testo, std::string& cifre) {
    std::size_t punto = testo.find('.');
    if (!SoloCifre(testo.substr(0, punto))) return false;
    cifre.assign(testo.substr(0, punto));
    while (punto != std::string_view::npos) {
        const std::size_t prossimo = testo.find('.', punto + 1);
        const std::string_view gruppo = testo.substr(punto + 1, prossimo - punto - 1);
        if (gruppo.size() != 3 || !SoloCifre(gruppo)) return false;
        cifre.append(gruppo);
        punto = prossimo;
    }
    return true;
}

// `valore` holds a byte that calls for quotes: either separator a sheet
// may take (";" or ","), a '"', a CR or an LF. A search for each: faster
// than a byte at a time.
bool DaCitare(std::string_view valore) {
    for (const char c : {';', ',', '"', '\r', '\n'}) {
        if (valore.find(c) != std::string_view::npos) return true;
    }
    return false;
}

// `prima` and `valore` as one field of a row, appended to it: in double
// quotes, each '"' doubled, when it holds ";" or ",", a '"', a line break,
// or a space at either end; else as it is.
void AggiungiCampo(std::string& riga, std::string_view prima, std::string_view valore) {
    bool tra_virgolette = DaCitare(valore);
    const std::string_view primo = prima.empty() ? valore : prima;
    tra_virgolette = tra_virgolette || (!primo.empty() && primo.front() == ' ') ||
                     (!valore.empty() && valore.back() == ' ');
    if (!tra_virgolette) {
        riga += prima;
        riga += valore;
        return;
    }
    riga += '"';
    riga += prima;  // never a '"'
    for (std::size_t da = 0;;) {
        const std::size_t virgolette = valore.find('"', da);
        riga.append(valore, da, virgolette - da);
        if (virgolette == std::string_view::npos) break;
        riga += "\"\"";
        da = virgolette + 1;
    }
    riga += '"';
}

}  // namespace

void AggiungiCampoCsv(std::string& riga, std::string_view valore) {
    AggiungiCampo(riga, {}, valore);
}

void AggiungiNomeCsv(std::string& riga, std::string_view nome) {
    AggiungiCampo(riga, !nome.empty() && DaProteggere(nome.front()) ? "'" : "", nome);
}

std::string_view NomeDaFoglio(std::string_view campo) {
    if (campo.size() >= 2 && campo[0] == '\'' &&
        DaProteggere(campo[1])) {
        campo.remove_prefix(1);
    }
    return campo;
}

std::string_view StipendioPerFoglio(float stipendio, char (&buf)[64]) {
    const std::string_view testo = FormattaStipendio(stipendio, buf);
    const std::size_t punto = testo.find('.');
    if (punto != std::string_view::npos) buf[testo.data() - buf + punto] = ',';
    return testo;
}

bool LeggiStipendio(std::string_view campo, float& stipendio) {
    std::string_view numero = SenzaSpazi(campo);
    // One "€", before the number or after it.
    if (numero.substr(0, EURO.size()) == EURO) {
        numero = SenzaSpazi(numero.substr(EURO.size()));
    } else if (numero.size() >= EURO.size() && numero.substr(numero.size() - EURO.size()) == EURO) {
        numero = SenzaSpazi(numero.substr(0, numero.size() - EURO.size()));
    }
    // With a comma, the comma is the decimal mark; else a dot is, if any.
    const std::size_t virgola = numero.find(',');
    const std::size_t decimale = virgola != std::string_view::npos ? virgola : numero.find('.');
    std::string interi;
    if (virgola != std::string_view::npos) {
        if (!InteriRaggruppati(numero.substr(0, virgola), interi)) return false;
    } else {
        interi.assign(numero.substr(0, decimale));
        if (!SoloCifre(interi)) return false;
    }
    std::string_view decimali;
    if (decimale != std::string_view::npos) {
        decimali = numero.substr(decimale + 1);
        if (decimali.size() > 2 || !SoloCifre(decimali)) return false;
    }
    // The number as the program's own conversion takes it.
    const std::string scritto = decimali.empty() ? interi : interi + "." + std::string(decimali);
    std::size_t usati = 0;
    return ConvertiDecimale(scritto, stipendio, usati) == Conversione::Ok &&
           usati == scritto.size();
}

bool RigaCsv::Vuota() const {
    return byte_tutti == 0 && !virgolette_aperte && !virgolette_fuori_posto;
}

LettoreCsv::LettoreCsv(piattaforma::Descrittore fd) : fd_(fd), buf_(new char[DIMENSIONE_BUFFER]) {
    // The first line whole, however the reads cut it (or as much of it as
    // the buffer holds).
    while (fine_ < DIMENSIONE_BUFFER &&
           std::string_view(buf_.get(), fine_).find('\n') == std::string_view::npos && Riempi()) {
    }
    if (std::string_view(buf_.get(), fine_).substr(0, BOM_UTF8.size()) == BOM_UTF8) {
        inizio_ = BOM_UTF8.size();
    }
    // The first row's separator: ";" or ",", whichever comes first.
    const std::string_view prima(buf_.get() + inizio_, fine_ - inizio_);
    const std::size_t dove = prima.substr(0, prima.find('\n')).find_first_of(";,");
    if (dove != std::string_view::npos) separatore_ = prima[dove];
}

bool LettoreCsv::Riempi() {
    if (finito_ || errore_ != 0) return false;
    if (inizio_ == fine_) inizio_ = fine_ = 0;
    const long n =
        piattaforma::LeggiSenzaInterruzioni(fd_, buf_.get() + fine_, DIMENSIONE_BUFFER - fine_);
    if (n <= 0) {
        if (n < 0) errore_ = errno;
        finito_ = n == 0;
        return false;
    }
    fine_ += static_cast<std::size_t>(n);
    return true;
}

int LettoreCsv::Guarda() {
    if (inizio_ == fine_ && !Riempi()) return -1;
    return static_cast<unsigned char>(buf_[inizio_]);
}

void LettoreCsv::Prendi() {
    if (buf_[inizio_++] == '\n') ++riga_;
}

bool LettoreCsv::Prossima(RigaCsv& riga) {
    riga.quanti = 0;
    riga.byte.clear();
    riga.byte_tutti = 0;
    riga.riga = riga_;
    riga.virgolette_aperte = riga.virgolette_fuori_posto = false;
    std::size_t tenuti = 0;  // the fields kept, at the start of riga.campi
    std::string* campo = nullptr;
    std::size_t lunghezza = 0;
    // A field begins: kept, in a string of riga.campi used again, while
    // there is room for it.
    const auto apri = [&] {
        campo = nullptr;
        lunghezza = 0;
        if (tenuti == CAMPI_TENUTI) return;
        if (tenuti == riga.campi.size()) riga.campi.emplace_back();
        campo = &riga.campi[tenuti];
        campo->clear();
    };
    const auto aggiungi = [&](const char* byte, std::size_t n) {
        if (campo != nullptr && campo->size() < BYTE_TENUTI) {
            campo->append(byte, std::min(n, BYTE_TENUTI - campo->size()));
        }
        lunghezza += n;
    };
    const auto chiudi = [&] {
        if (campo != nullptr) {
            ++tenuti;
            riga.byte.push_back(lunghezza);
        }
        riga.byte_tutti += lunghezza;
        ++riga.quanti;
    };
    const auto fine_riga = [&] {
        chiudi();
        riga.campi.resize(tenuti);
        return true;
    };
    if (Guarda() < 0) {
        riga.campi.clear();
        return false;
    }
    apri();
    bool inizio_campo = true, chiuso = false;  // a quoted field closed: only its end may follow
    for (;;) {
        const int c = Guarda();
        if (c < 0) return errore_ == 0 && fine_riga();
        if (inizio_campo && c == '"') {
            Prendi();
            // The runs between quotes, each '""' one '"' of the field.
            for (;;) {
                if (Guarda() < 0) {
                    if (errore_ != 0) return false;
                    riga.virgolette_aperte = true;
                    break;
                }
                const char* da = buf_.get() + inizio_;
                const auto* virgolette = static_cast<const char*>(std::memchr(da, '"', fine_ - inizio_));
                const char* a = virgolette != nullptr ? virgolette : buf_.get() + fine_;
                riga_ += std::count(da, a, '\n');
                aggiungi(da, static_cast<std::size_t>(a - da));
                inizio_ = static_cast<std::size_t>(a - buf_.get());
                if (virgolette == nullptr) continue;
                Prendi();
                if (Guarda() != '"') break;
                Prendi();
                aggiungi("\"", 1);
            }
            inizio_campo = false;
            chiuso = true;
            continue;
        }
        if (c == separatore_) {
            Prendi();
            chiudi();
            apri();
            inizio_campo = true;
            chiuso = false;
            continue;
        }
        if (c == '\n') {
            Prendi();
            return fine_riga();
        }
        const bool cr = c == '\r';
        if (cr) {
            Prendi();
            if (Guarda() == '\n') {
                Prendi();
                return fine_riga();
            }
        }
        // A CR of the field's, or the run of bytes up to a separator or a
        // line's end.
        const char* da = cr ? "\r" : buf_.get() + inizio_;
        std::size_t n = 1;
        if (!cr) {
            while (inizio_ + n < fine_ && buf_[inizio_ + n] != separatore_ &&
                   buf_[inizio_ + n] != '\n' && buf_[inizio_ + n] != '\r') {
                ++n;
            }
            inizio_ += n;
        }
        inizio_campo = false;
        if (chiuso) {
            riga.virgolette_fuori_posto = true;
        } else {
            aggiungi(da, n);
        }
    }
}
