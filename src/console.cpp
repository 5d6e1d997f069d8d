#include "console.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dipendente.hpp"

namespace {

// Longer runs of number characters are not taken as a number.
constexpr std::size_t MAX_LEN_NUMERO = 400;
constexpr std::string_view CARATTERI_INTERO = "+-0123456789";
// A typed decimal comma is the decimal point, as Italians write it.
constexpr std::string_view CARATTERI_DECIMALE = "+-.,0123456789eE";
// How much of a refused answer's line a diagnostic shows.
constexpr std::size_t MAX_LEN_DIAGNOSTICA = 60;

}  // namespace

// ---- the input buffer ----

bool Console::Svuota() {
    if (uscita_fallita_ != 0) return false;
    const int err = out_.Svuota();
    if (err == 0) return true;
    uscita_fallita_ = err;
    // Nothing more is taken, not even what is already read: the user could
    // not see what it answers.
    fine_input_ = true;
    pos_ = fine_ = 0;
    return false;
}

bool Console::Riempi() {
    if (fine_input_) return false;
    if (!Svuota()) return false;  // whatever the user answers must be on the screen first
    pos_ = fine_ = 0;
    const long n = servizi_.LeggiInput(buf_.data(), buf_.size());
    if (n <= 0) {
        if (n < 0) IngressoNonLetto();
        fine_input_ = true;
        return false;
    }
    fine_ = static_cast<std::size_t>(n);
    return true;
}

void Console::IngressoNonLetto() {
    ingresso_fallito_ = errno != 0 ? errno : EIO;
    fine_input_ = true;
}

int Console::Guarda() {
    if (pos_ == fine_ && !Riempi()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
}

void Console::Prendi() {
    const char c = buf_[pos_++];
    inizio_riga_ = c == '\n';
    if (inizio_riga_) {
        ++riga_;
        linea_finita_.swap(linea_);
        linea_.clear();
    } else if (linea_.size() <= MAX_LEN_DIAGNOSTICA) {
        linea_.push_back(c);
    }
}

void Console::FinisciRiga() {
    for (int c = Guarda(); c != -1; c = Guarda()) {
        Prendi();
        if (c == '\n') break;
    }
    inizio_riga_ = true;
    scarto_rimasto_ = false;
}

void Console::ScartaInputPendente() {
    if (inizio_riga_) return;
    const void* a_capo = std::memchr(buf_.data() + pos_, '\n', fine_ - pos_);
    if (a_capo != nullptr) {
        const auto fino = static_cast<std::size_t>(static_cast<const char*>(a_capo) - buf_.data());
        linea_.append(buf_.data() + pos_, std::min(fino - pos_, MAX_LEN_DIAGNOSTICA + 1));
        pos_ = fino;
        Prendi();  // the line break
        return;
    }
    linea_.append(buf_.data() + pos_, std::min(fine_ - pos_, MAX_LEN_DIAGNOSTICA + 1));
    pos_ = fine_;
    // A terminal hands over one line per read, so its rest was all in the
    // buffer. From a pipe the rest may still be on its way: the next read
    // drops it first.
    if (servizi_.InputInterattivo() || fine_input_) {
        inizio_riga_ = true;
    } else {
        scarto_rimasto_ = true;
    }
}

// ---- screen, keys, prompts ----

void Console::PulisciSchermo() {
    servizi_.PulisciSchermo(out_);
}

void Console::AttendiTasto() {
    if (!Svuota()) return;
    if (servizi_.InputInterattivo()) {
        if (servizi_.LeggiTasto() < 0) IngressoNonLetto();
        return;
    }
    ScartaInputPendente();
    if (scarto_rimasto_) FinisciRiga();  // the rest of the answer's line, still on its way
    riga_risposta_ = riga_;
    risposta_in_linea_ = true;
    FinisciRiga();  // a scripted key press is one line
}

void Console::Chiedi(std::string_view prompt) {
    out_ << prompt;
    Svuota();
    ScartaInputPendente();
}

// ---- what the user is told ----

void Console::Messaggio(std::string_view testo) {
    out_ << testo;
    problemi_ = true;
    // Its first line that is not empty, without the tab it starts with.
    std::size_t inizio = testo.find_first_not_of('\n');
    if (inizio == std::string_view::npos) return;
    if (testo[inizio] == '\t') ++inizio;
    Diagnostica(testo.substr(inizio, testo.find('\n', inizio) - inizio));
}

void Console::Rifiuta() {
    problemi_ = true;
    std::string linea = LineaDellaRisposta();
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    Diagnostica("risposta non ammessa: " + Visibile(InizioUtf8(linea, MAX_LEN_DIAGNOSTICA), false));
}

std::string Console::LineaDellaRisposta() const {
    if (risposta_in_linea_) return inizio_riga_ ? linea_finita_ : linea_;
    // A number's line: what was taken of it, and the rest as far as it has come.
    std::string linea = linea_;
    const void* a_capo = std::memchr(buf_.data() + pos_, '\n', fine_ - pos_);
    const std::size_t fino =
        a_capo != nullptr ? static_cast<std::size_t>(static_cast<const char*>(a_capo) - buf_.data())
                          : fine_;
    linea.append(buf_.data() + pos_, std::min(fino - pos_, MAX_LEN_DIAGNOSTICA + 1));
    return linea;
}

void Console::Diagnostica(std::string_view testo) {
    if (errori_ == nullptr || servizi_.InputInterattivo()) return;
    // What was printed before it comes first where both streams meet.
    Svuota();
    *errori_ << "dipendenti: riga " << riga_risposta_ << ": " << testo << "\n";
    errori_->Svuota();
}

// ---- reads ----

Esito Console::SaltaSpazi() {
    if (scarto_rimasto_) FinisciRiga();
    for (int c = Guarda(); c != -1; c = Guarda()) {
        if (!EUnoSpazio(static_cast<char>(c))) return Esito::Ok;
        Prendi();
    }
    return Esito::FineInput;
}

Esito Console::LeggiNumero(std::string_view ammessi, std::string& testo) {
    testo.clear();
    if (SaltaSpazi() == Esito::FineInput) return Esito::FineInput;
    riga_risposta_ = riga_;
    risposta_in_linea_ = false;
    inizio_riga_ = false;  // the read has met this line: its rest is pending, even if no number
    for (int c = Guarda(); c != -1 && ammessi.find(static_cast<char>(c)) != std::string_view::npos;
         c = Guarda()) {
        if (testo.size() == MAX_LEN_NUMERO) return Esito::NonValido;
        testo.push_back(c == ',' ? '.' : static_cast<char>(c));
        Prendi();
    }
    return Esito::Ok;
}

Esito Console::LeggiIntero(std::int32_t& valore) {
    const Esito esito = LeggiNumero(CARATTERI_INTERO, numero_);
    if (esito != Esito::Ok) return esito;
    std::size_t usati = 0;
    std::int32_t letto = 0;
    if (ConvertiIntero(numero_, letto, usati) != Conversione::Ok) return Esito::NonValido;
    valore = letto;
    return Esito::Ok;
}

Esito Console::LeggiDecimale(float& valore) {
    const Esito esito = LeggiNumero(CARATTERI_DECIMALE, numero_);
    if (esito != Esito::Ok) return esito;
    std::size_t usati = 0;
    float letto = 0;
    if (ConvertiDecimale(numero_, letto, usati) != Conversione::Ok) return Esito::NonValido;
    valore = letto;
    return Esito::Ok;
}

Esito Console::LeggiRiga(std::string& testo, std::size_t max_len) {
    testo.clear();
    if (scarto_rimasto_) FinisciRiga();
    if (Guarda() == -1) return Esito::FineInput;
    riga_risposta_ = riga_;
    risposta_in_linea_ = true;
    bool oltre = false;  // characters beyond max_len + 1 were dropped
    for (int c = Guarda(); c != -1; c = Guarda()) {
        Prendi();
        if (c == '\n') {
            // CR LF is one line break
            if (!oltre && !testo.empty() && testo.back() == '\r') testo.pop_back();
            break;
        }
        if (testo.size() <= max_len) {
            testo.push_back(static_cast<char>(c));
        } else {
            oltre = true;
        }
    }
    return Esito::Ok;
}

// ---- validated entry ----

namespace {

// Asks with `prompt` until `leggi` gives a value in minimo..massimo.
template <typename T>
Esito ChiediNumero(Console& con, std::string_view prompt, Esito (Console::*leggi)(T&), T minimo,
                   T massimo, T& campo) {
    for (;;) {
        con.Chiedi(prompt);
        T valore{};
        const Esito esito = (con.*leggi)(valore);
        if (esito == Esito::FineInput) return esito;
        if (esito == Esito::Ok && valore >= minimo && valore <= massimo) {
            campo = valore;
            return Esito::Ok;
        }
        con.Rifiuta();
    }
}

// A name is 1 to max_len characters, each allowed in a name.
Esito ChiediTesto(Console& con, std::string_view prompt, std::size_t max_len, std::string& campo) {
    std::string testo;
    for (;;) {
        con.Chiedi(prompt);
        if (con.LeggiRiga(testo, max_len) == Esito::FineInput) return Esito::FineInput;
        if (!testo.empty() && testo.size() <= max_len && NomeAmmesso(testo)) {
            campo = testo;
            return Esito::Ok;
        }
        con.Rifiuta();
    }
}

}  // namespace

Esito ChiediCodice(Console& con, std::string_view prompt, std::int32_t& CodDip) {
    return ChiediNumero(con, prompt, &Console::LeggiIntero, MIN_CODICE, MAX_CODICE, CodDip);
}

Esito CaricaAltriCampi(Console& con, Dipendente& d) {
    if (ChiediTesto(con, "\tInserisci Cognome: ", MAX_LEN_COGNOME, d.Cognome) != Esito::Ok ||
        ChiediTesto(con, "\tInserisci Nome: ", MAX_LEN_NOME, d.Nome) != Esito::Ok ||
        ChiediNumero(con, "\tInserisci Stipendio: ", &Console::LeggiDecimale, MIN_STIPENDIO,
                     MAX_STIPENDIO, d.Stipendio) != Esito::Ok ||
        ChiediNumero(con, "\tInserisci Livello: ", &Console::LeggiIntero, MIN_LIVELLO, MAX_LIVELLO,
                     d.Livello) != Esito::Ok) {
        return Esito::FineInput;
    }
    return Esito::Ok;
}
