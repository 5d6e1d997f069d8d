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
constexpr std::string_view INIZI_DA_PROTEGGERE = "'=+-@";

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

bool SoloCifre(std::string_view testo) {
    return !testo.empty() && std::all_of(testo.begin(), testo.end(), EUnaCifra);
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

}  // namespace

std::string CampoCsv(std::string_view valore) {
    const bool tra_virgolette =
        valore.find_first_of(";\"\r\n") != std::string_view::npos ||
        (!valore.empty() && (valore.front() == ' ' || valore.back() == ' '));
    if (!tra_virgolette) return std::string(valore);
    std::string campo = "\"";
    for (const char c : valore) {
        if (c == '"') campo += '"';
        campo += c;
    }
    return campo + "\"";
}

std::string NomePerFoglio(std::string_view nome) {
    if (!nome.empty() && INIZI_DA_PROTEGGERE.find(nome.front()) != std::string_view::npos) {
        return "'" + std::string(nome);
    }
    return std::string(nome);
}

std::string_view NomeDaFoglio(std::string_view campo) {
    if (campo.size() >= 2 && campo[0] == '\'' &&
        INIZI_DA_PROTEGGERE.find(campo[1]) != std::string_view::npos) {
        campo.remove_prefix(1);
    }
    return campo;
}

std::string StipendioPerFoglio(float stipendio) {
    char buf[64];
    std::string testo(FormattaStipendio(stipendio, buf));
    std::replace(testo.begin(), testo.end(), '.', ',');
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
    std::string interi;
    std::string_view decimali;
    const std::size_t virgola = numero.find(',');
    if (virgola != std::string_view::npos) {
        decimali = numero.substr(virgola + 1);
        if (!InteriRaggruppati(numero.substr(0, virgola), interi)) return false;
    } else {
        const std::size_t punto = numero.find('.');
        interi.assign(numero.substr(0, punto));
        if (!SoloCifre(interi)) return false;
        if (punto != std::string_view::npos) {
            decimali = numero.substr(punto + 1);
            if (decimali.empty()) return false;
        }
    }
    if ((virgola != std::string_view::npos && decimali.empty()) || decimali.size() > 2 ||
        (!decimali.empty() && !SoloCifre(decimali))) {
        return false;
    }
    // The number as the program's own conversion takes it.
    const std::string scritto = decimali.empty() ? interi : interi + "." + std::string(decimali);
    std::size_t usati = 0;
    return ConvertiDecimale(scritto, stipendio, usati) == Conversione::Ok &&
           usati == scritto.size();
}

bool RigaCsv::Vuota() const {
    return std::all_of(byte.begin(), byte.end(), [](std::size_t n) { return n == 0; }) &&
           !virgolette_aperte && !virgolette_fuori_posto;
}

LettoreCsv::LettoreCsv(piattaforma::Descrittore fd) : fd_(fd), buf_(new char[DIMENSIONE_BUFFER]) {
    Riempi();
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
    riga = RigaCsv{};
    riga.riga = riga_;
    if (Guarda() < 0) return false;
    std::string campo;
    std::size_t lunghezza = 0;
    const auto aggiungi = [&](char c) {
        if (campo.size() < BYTE_TENUTI) campo.push_back(c);
        ++lunghezza;
    };
    const auto chiudi = [&] {
        if (riga.campi.size() < CAMPI_TENUTI) {
            riga.campi.push_back(std::move(campo));
            riga.byte.push_back(lunghezza);
        }
        ++riga.quanti;
        campo.clear();
        lunghezza = 0;
    };
    bool inizio_campo = true, chiuso = false;  // a quoted field closed: only its end may follow
    for (;;) {
        const int c = Guarda();
        if (c < 0) {
            if (errore_ != 0) return false;
            chiudi();
            return true;
        }
        Prendi();
        if (inizio_campo && c == '"') {
            for (;;) {
                const int d = Guarda();
                if (d < 0) {
                    if (errore_ != 0) return false;
                    riga.virgolette_aperte = true;
                    break;
                }
                Prendi();
                if (d == '"') {
                    if (Guarda() != '"') break;
                    Prendi();
                }
                aggiungi(static_cast<char>(d));
            }
            inizio_campo = false;
            chiuso = true;
            continue;
        }
        if (c == separatore_) {
            chiudi();
            inizio_campo = true;
            chiuso = false;
            continue;
        }
        if (c == '\n' || (c == '\r' && Guarda() == '\n')) {
            if (c == '\r') Prendi();
            chiudi();
            return true;
        }
        inizio_campo = false;
        if (chiuso) {
            riga.virgolette_fuori_posto = true;
        } else {
            aggiungi(static_cast<char>(c));
        }
    }
}
