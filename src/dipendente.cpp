#include "dipendente.hpp"

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

namespace {

constexpr char SEPARATORE = '|';
constexpr std::size_t DIMENSIONE_BUFFER = std::size_t{1} << 17;
static_assert(DIMENSIONE_BUFFER % ALLINEAMENTO == 0, "reads keep to aligned file offsets");
const char ERRORE_CREAZIONE[] =
    "\tERRORE: Impossibile creare il file di appoggio (dipendenti_appo.txt): ";
const char ERRORE_SCRITTURA[] =
    "\tERRORE: Scrittura del file di appoggio (dipendenti_appo.txt) non riuscita: ";
const char ERRORE_LETTURA[] =
    "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non riuscita: ";
const char ERRORE_SOSTITUZIONE[] =
    "\tERRORE: Sostituzione del file dei dipendenti (dipendenti.txt) non riuscita: ";
const char AVVISO_CARTELLA[] =
    "\tWARNING: Modifica eseguita, ma la cartella non e' stata sincronizzata su disco: ";
const char REGISTRO_INTATTO[] = "\tIl file dei dipendenti non e' stato modificato\n";

bool EUnaCifra(char c) {
    return c >= '0' && c <= '9';
}

std::string_view SenzaSpaziIniziali(std::string_view testo) {
    std::size_t i = 0;
    while (i < testo.size() && EUnoSpazio(testo[i])) ++i;
    return testo.substr(i);
}

std::size_t Cifre(std::string_view testo, std::size_t da) {
    std::size_t i = da;
    while (i < testo.size() && EUnaCifra(testo[i])) ++i;
    return i - da;
}

// The fields of a line in order, a run of separators counting as one.
class Campi {
  public:
    explicit Campi(std::string_view testo) : resto_(testo) {}
    std::string_view Prossimo() {
        const std::size_t inizio = resto_.find_first_not_of(SEPARATORE);
        if (inizio == std::string_view::npos) return {};
        resto_.remove_prefix(inizio);
        const std::size_t fine = std::min(resto_.find(SEPARATORE), resto_.size());
        const std::string_view campo = resto_.substr(0, fine);
        resto_.remove_prefix(fine);
        return campo;
    }

  private:
    std::string_view resto_;
};

std::int32_t NumeroDelCampo(std::string_view campo) {
    std::int32_t valore = 0;
    std::size_t usati = 0;
    if (ConvertiIntero(SenzaSpaziIniziali(campo), valore, usati) == Conversione::NessunaCifra) {
        return 0;
    }
    return valore;  // clamped to 32 bits when out of range
}

float DecimaleDelCampo(std::string_view campo) {
    float valore = 0;
    std::size_t usati = 0;
    if (ConvertiDecimale(SenzaSpaziIniziali(campo), valore, usati) != Conversione::Ok) return 0;
    return valore;
}

// "%4.2f" of the salary, as the register and the display block write it.
std::string_view FormattaStipendio(float stipendio, char (&buf)[64]) {
    const int n = std::snprintf(buf, sizeof buf, "%4.2f", static_cast<double>(stipendio));
    assert(n > 0 && static_cast<std::size_t>(n) < sizeof buf);
    return {buf, static_cast<std::size_t>(n)};
}

void Aggiungi(std::array<char, MAX_LEN_LINEA>& buf, std::size_t& n, std::string_view testo) {
    assert(n + testo.size() <= buf.size());
    std::memcpy(buf.data() + n, testo.data(), testo.size());
    n += testo.size();
}

void AggiungiIntero(std::array<char, MAX_LEN_LINEA>& buf, std::size_t& n, std::int32_t valore) {
    const auto [fine, err] = std::to_chars(buf.data() + n, buf.data() + buf.size(), valore);
    assert(err == std::errc());
    n = static_cast<std::size_t>(fine - buf.data());
}

void ScriviMessaggio(std::ostream& out, const char* prefisso, int err) {
    out << prefisso << std::strerror(err) << "\n";
}

}  // namespace

// ---- numbers ----

Conversione ConvertiIntero(std::string_view testo, std::int32_t& valore, std::size_t& usati) {
    std::size_t i = 0;
    const bool negativo = !testo.empty() && testo[0] == '-';
    if (!testo.empty() && (testo[0] == '-' || testo[0] == '+')) ++i;
    const std::size_t cifre = Cifre(testo, i);
    if (cifre == 0) {
        usati = 0;
        return Conversione::NessunaCifra;
    }
    const std::int64_t limite = negativo ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t assoluto = 0;
    bool oltre = false;
    for (std::size_t j = i; j < i + cifre; ++j) {
        assoluto = assoluto * 10 + (testo[j] - '0');
        if (assoluto > limite) {
            oltre = true;
            assoluto = limite;
        }
    }
    usati = i + cifre;
    valore = static_cast<std::int32_t>(negativo ? -assoluto : assoluto);
    return oltre ? Conversione::FuoriIntervallo : Conversione::Ok;
}

Conversione ConvertiDecimale(std::string_view testo, float& valore, std::size_t& usati) {
    std::size_t i = 0;
    if (!testo.empty() && (testo[0] == '-' || testo[0] == '+')) ++i;
    const std::size_t inizio_mantissa = i;
    std::size_t cifre = Cifre(testo, i);
    i += cifre;
    if (i < testo.size() && testo[i] == '.') {
        const std::size_t decimali = Cifre(testo, i + 1);
        if (cifre + decimali > 0) {
            i += 1 + decimali;
            cifre += decimali;
        }
    }
    if (cifre == 0) {
        usati = 0;
        return Conversione::NessunaCifra;
    }
    if (i < testo.size() && (testo[i] == 'e' || testo[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < testo.size() && (testo[j] == '-' || testo[j] == '+')) ++j;
        const std::size_t esponente = Cifre(testo, j);
        if (esponente > 0) i = j + esponente;
    }
    usati = i;
    // from_chars takes no "+"; the sign is applied afterwards.
    float assoluto = 0;
    const char* primo = testo.data() + inizio_mantissa;
    const auto [fine, err] =
        std::from_chars(primo, testo.data() + i, assoluto, std::chars_format::general);
    if (err != std::errc() || fine != testo.data() + i) return Conversione::FuoriIntervallo;
    valore = testo[0] == '-' ? -assoluto : assoluto;
    return Conversione::Ok;
}

// ---- lines ----

std::int32_t dettaglio::CodiceDiQualunqueRiga(std::string_view testo) {
    return NumeroDelCampo(Campi(testo).Prossimo());
}

CodiceCercato::CodiceCercato(std::int32_t codice)
    : codice_(codice), cifre_confrontabili_(codice < 1000000000) {
    if (codice > 0) {
        const auto [fine, err] =
            std::to_chars(cifre_.data(), cifre_.data() + cifre_.size(), codice);
        assert(err == std::errc());
        quante_cifre_ = static_cast<std::size_t>(fine - cifre_.data());
    }
}

void DividiRiga(std::string_view testo, Dipendente& d) {
    Campi campi(testo);
    d.Codice = NumeroDelCampo(campi.Prossimo());
    d.Cognome.assign(campi.Prossimo().substr(0, MAX_LEN_COGNOME));
    d.Nome.assign(campi.Prossimo().substr(0, MAX_LEN_NOME));
    d.Stipendio = DecimaleDelCampo(campi.Prossimo());
    d.Livello = NumeroDelCampo(campi.Prossimo());
}

std::string_view FormattaDipendente(const Dipendente& d, std::array<char, MAX_LEN_LINEA>& buf) {
    assert(d.Cognome.size() <= MAX_LEN_COGNOME && d.Nome.size() <= MAX_LEN_NOME);
    char stipendio[64];
    std::size_t n = 0;
    AggiungiIntero(buf, n, d.Codice);
    Aggiungi(buf, n, "|");
    Aggiungi(buf, n, d.Cognome);
    Aggiungi(buf, n, "|");
    Aggiungi(buf, n, d.Nome);
    Aggiungi(buf, n, "|");
    Aggiungi(buf, n, FormattaStipendio(d.Stipendio, stipendio));
    Aggiungi(buf, n, "|");
    AggiungiIntero(buf, n, d.Livello);
    return {buf.data(), n};
}

void MostraDipendente(std::ostream& out, const Dipendente& d) {
    char stipendio[64];
    out << "\tCodice:\t\t" << d.Codice << "\n";
    out << "\tCognome:\t" << d.Cognome << "\n";
    out << "\tNome:\t\t" << d.Nome << "\n";
    out << "\tStipendio:\t" << FormattaStipendio(d.Stipendio, stipendio) << "\n";
    out << "\tLivello:\t" << d.Livello << "\n";
    out << SEPARATORE_BLOCCO << "\n";
}

void AvvisaRegistroMancante(std::ostream& out) {
    out << "\tWARNING: Il file dei dipendenti (dipendenti.txt) non esiste!!!\n\n";
}

// ---- reading ----

bool LettoreRegistro::Apri(const char* percorso) {
    assert(fd_ == piattaforma::NESSUN_FILE);
    inizio_ = cercati_ = fine_ = 0;
    a_capo_nel_blocco_ = 0;
    finito_ = false;
    errore_ = 0;
    fd_ = piattaforma::chiamate_file.apri_lettura(percorso);
    if (fd_ == piattaforma::NESSUN_FILE) return false;
    buf_.resize(DIMENSIONE_BUFFER);
    if (!Riempi()) {
        Chiudi();
        errno = errore_;
        return false;
    }
    return true;
}

bool LettoreRegistro::Riempi() {
    // A read goes to a place in the buffer at the same offset within a cache
    // line as the bytes have in the file: each read starts at a file offset
    // that is a multiple of ALLINEAMENTO (what it asks for is one), and the
    // partial line left over moves to end just at an aligned place.
    const std::size_t resto = fine_ - inizio_;
    const std::size_t lettura = (resto + ALLINEAMENTO - 1) / ALLINEAMENTO * ALLINEAMENTO;
    std::memmove(buf_.data() + lettura - resto, buf_.data() + inizio_, resto);
    inizio_ = lettura - resto;
    fine_ = cercati_ = lettura;  // the bytes left over hold no line break
    a_capo_nel_blocco_ = 0;
    if (fine_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
    for (;;) {
        const long n =
            piattaforma::chiamate_file.leggi(fd_, buf_.data() + fine_, buf_.size() - fine_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errore_ = errno != 0 ? errno : EIO;
            return false;
        }
        if (n == 0) finito_ = true;
        fine_ += static_cast<std::size_t>(n);
        return true;
    }
}

bool LettoreRegistro::ProssimaLeggendo(Riga& riga) {
    while (!ProssimaNelBuffer(riga)) {
        if (finito_) {  // a last line without a line break
            if (inizio_ == fine_) return false;
            riga.testo = {buf_.data() + inizio_, fine_ - inizio_};
            riga.a_capo = {};
            inizio_ = fine_;
            return true;
        }
        if (errore_ != 0 || !Riempi()) return false;
    }
    return true;
}

int LettoreRegistro::Chiudi() {
    if (fd_ == piattaforma::NESSUN_FILE) return 0;
    const int esito = piattaforma::chiamate_file.chiudi(fd_);
    fd_ = piattaforma::NESSUN_FILE;
    return esito;
}

void AvvisaErroreLettura(std::ostream& out, int err) {
    ScriviMessaggio(out, ERRORE_LETTURA, err);
}

bool ApriRegistro(LettoreRegistro& lettore, std::ostream& out) {
    if (lettore.Apri(FILE_DIPENDENTI)) return true;
    AvvisaRegistroMancante(out);
    return false;
}

// ---- changing: the scratch-file frame ----

bool CopiaRegistro::Apri() {
    if (!ApriRegistro(lettore_, out_)) return false;
    auto& sys = piattaforma::chiamate_file;
    piattaforma::ProteggiAppoggio(FILE_APPOGGIO);
    // A leftover scratch file is replaced, never written through: it may be a link.
    if (sys.rimuovi(FILE_APPOGGIO) != 0 && errno != ENOENT) {
        return Fallisci(ERRORE_CREAZIONE, errno);
    }
    fappo_ = sys.crea_esclusivo(FILE_APPOGGIO, lettore_.Descrittore());
    if (fappo_ == piattaforma::NESSUN_FILE) return Fallisci(ERRORE_CREAZIONE, errno);
    appoggio_creato_ = true;
    buf_.resize(DIMENSIONE_BUFFER);
    usati_ = 0;
    tratto_ = fine_tratto_ = nullptr;
    a_capo_sospeso_ = {};
    errore_scrittura_ = 0;
    return true;
}

void CopiaRegistro::Scrivi(std::string_view testo) {
    assert(appoggio_creato_);
    ScriviSospesi();
    Accoda(testo);
}

void CopiaRegistro::IniziaTratto(std::string_view testo) {
    ScriviSospesi();
    tratto_ = testo.data();
    fine_tratto_ = testo.data() + testo.size();
}

// What was held back goes into the buffer, in order.
void CopiaRegistro::ScriviSospesi() {
    ScriviTratto();
    Accoda(a_capo_sospeso_);
    a_capo_sospeso_ = {};
}

// The stretch of lines copied as they are leaves the reader's buffer, in one
// copy. The line break held back stays held.
void CopiaRegistro::ScriviTratto() {
    if (tratto_ == nullptr) return;
    Accoda({tratto_, static_cast<std::size_t>(fine_tratto_ - tratto_)});
    tratto_ = fine_tratto_ = nullptr;
}

// Into the buffer, which goes to the file only when it is full: every write
// but the last is the whole buffer, from an aligned place to an aligned file
// offset, the way the kernel copies fastest.
void CopiaRegistro::Accoda(std::string_view testo) {
    if (errore_scrittura_ != 0) return;
    while (!testo.empty() && errore_scrittura_ == 0) {
        const std::size_t n = std::min(testo.size(), buf_.size() - usati_);
        std::memcpy(buf_.data() + usati_, testo.data(), n);
        usati_ += n;
        testo.remove_prefix(n);
        if (!testo.empty()) Svuota();
    }
}

void CopiaRegistro::Svuota() {
    const char* dati = buf_.data();
    std::size_t restanti = usati_;
    while (restanti > 0 && errore_scrittura_ == 0) {
        const long n = piattaforma::chiamate_file.scrivi(fappo_, dati, restanti);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errore_scrittura_ = (n < 0 && errno != 0) ? errno : EIO;
            break;
        }
        dati += n;
        restanti -= static_cast<std::size_t>(n);
    }
    usati_ = 0;
}

bool CopiaRegistro::SostituisciFile() {
    assert(appoggio_creato_);
    auto& sys = piattaforma::chiamate_file;
    if (lettore_.ErroreLettura() != 0) return Fallisci(ERRORE_LETTURA, lettore_.ErroreLettura());
    ScriviSospesi();
    Svuota();
    if (errore_scrittura_ != 0) return Fallisci(ERRORE_SCRITTURA, errore_scrittura_);
    int esito;
    while ((esito = sys.sincronizza(fappo_)) != 0 && errno == EINTR) {
    }
    if (esito != 0) return Fallisci(ERRORE_SCRITTURA, errno);
    esito = sys.chiudi(fappo_);
    fappo_ = piattaforma::NESSUN_FILE;
    // After a successful sync, an interrupted close has still closed the file.
    if (esito != 0 && errno != EINTR) return Fallisci(ERRORE_SCRITTURA, errno);
    lettore_.Chiudi();
    if (sys.sostituisci(FILE_APPOGGIO, FILE_DIPENDENTI) != 0) {
        return Fallisci(ERRORE_SOSTITUZIONE, errno);
    }
    appoggio_creato_ = false;
    piattaforma::RilasciaAppoggio();
    if (sys.sincronizza_cartella(FILE_DIPENDENTI) != 0)
        ScriviMessaggio(out_, AVVISO_CARTELLA, errno);
    return true;
}

bool CopiaRegistro::Fallisci(const char* messaggio, int err) {
    ScriviMessaggio(out_, messaggio, err);
    out_ << REGISTRO_INTATTO;
    Annulla();
    return false;
}

void CopiaRegistro::Annulla() {
    auto& sys = piattaforma::chiamate_file;
    if (fappo_ != piattaforma::NESSUN_FILE) {
        sys.chiudi(fappo_);
        fappo_ = piattaforma::NESSUN_FILE;
    }
    if (appoggio_creato_) {
        sys.rimuovi(FILE_APPOGGIO);
        appoggio_creato_ = false;
    }
    piattaforma::RilasciaAppoggio();
    lettore_.Chiudi();
}
