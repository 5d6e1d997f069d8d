#include "comandi.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "controllo.hpp"
#include "csv.hpp"
#include "dipendente.hpp"
#include "flusso.hpp"
#include "operazioni.hpp"
#include "piattaforma.hpp"
#include "registro.hpp"
#include "testo.hpp"

namespace {

// The columns of the spreadsheet's file, in their order.
constexpr std::string_view COLONNE[] = {"Codice", "Cognome", "Nome", "Stipendio", "Livello"};
constexpr std::size_t CAMPI = std::size(COLONNE);

// "dipendenti: FILE: reason", for a file that cannot be read.
int NonLetto(Flusso& err, std::string_view nome, int e) {
    err << "dipendenti: " << nome << ": " << piattaforma::Motivo(e) << "\n";
    return 2;
}

// The lines of the register that its check finds a problem in, or a name
// whose bytes are no UTF-8 (which no UTF-8 file can carry).
long RigheDaCorreggere(LettoreRegistro& f) {
    long righe = 0, ultima = 0;
    EsameRegistro().Esegui(f, [&](const Segnalazione& s) {
        const bool da_correggere = !EUnaNota(s.rilievo) || s.rilievo == Rilievo::CognomeNonUtf8 ||
                                   s.rilievo == Rilievo::NomeNonUtf8;
        if (da_correggere && s.riga != ultima) {
            ultima = s.riga;
            ++righe;
        }
    });
    return righe;
}

// "il registro ha 3 righe da correggere: ..."; the status of a register that
// cannot be carried.
int DaCorreggere(Flusso& err, long righe) {
    err << "dipendenti: il registro ha " << Quantita(righe, "riga", "righe")
        << " da correggere: 'dipendenti --controlla' " << (righe == 1 ? "la" : "le") << " elenca\n";
    return 1;
}

// A failure of the change, as one line: the menu's text without its tab; a
// register missing or unreadable as the other commands tell it.
int GuastoDellaModifica(Flusso& err, const Guasto& g) {
    if (g.passo == Passo::RegistroMancante || g.passo == Passo::Lettura) {
        return NonLetto(err, FILE_DIPENDENTI, g.err);
    }
    std::string testo = TestoDelGuasto(g);
    if (!testo.empty() && testo.front() == '\t') testo.erase(0, 1);
    err << "dipendenti: " << testo << "\n";
    return 2;
}

// The register was written while it was read twice: what was told of it
// may not be one register.
int Riscritto(Flusso& err) {
    return GuastoDellaModifica(err, Guasto{Passo::Riscritto, 0});
}

// The spaces that bring a column of `testo` columns to `largo`, none when it
// is as wide already.
std::size_t Spazi(std::size_t largo, std::size_t testo) {
    return largo > testo ? largo - testo : 0;
}

}  // namespace

// ---- dipendenti --elenco ----

int Elenca(std::string_view testo, Flusso& out, Flusso& err) {
    LettoreRegistro f;
    if (const int e = f.Apri(FILE_DIPENDENTI)) return NonLetto(err, FILE_DIPENDENTI, e);
    const std::string cercato = Piegato(testo);
    Dipendente d;
    std::string cognome, nome;
    char stipendio[64];
    // The record of a line that is one and is sought, in `d`, its names as
    // a screen may show them.
    const auto scelto = [&](const Riga& r) {
        if (!CodiceDellaRiga(r.testo)) return false;  // no record
        DividiRiga(r.testo, d);
        if (!cercato.empty() && Piegato(d.Cognome).find(cercato) == std::string::npos &&
            Piegato(d.Nome).find(cercato) == std::string::npos) {
            return false;
        }
        cognome.clear();
        AggiungiVisibile(cognome, d.Cognome, false);
        nome.clear();
        AggiungiVisibile(nome, d.Nome, false);
        return true;
    };
    // First the widths of the columns, then the lines.
    std::size_t largo_cognome = 0, largo_nome = 0, largo_stipendio = 0;
    long quanti = 0;
    Riga r;
    while (f.Prossima(r)) {
        if (!scelto(r)) continue;
        ++quanti;
        largo_cognome = std::max(largo_cognome, Caratteri(cognome));
        largo_nome = std::max(largo_nome, Caratteri(nome));
        largo_stipendio =
            std::max(largo_stipendio, FormattaStipendio(d.Stipendio, stipendio).size());
    }
    if (f.ErroreLettura() != 0) return NonLetto(err, FILE_DIPENDENTI, f.ErroreLettura());
    if (quanti > 0) {
        if (const int e = f.Riavvolgi()) return NonLetto(err, FILE_DIPENDENTI, e);
        if (!f.Intatto()) return Riscritto(err);
        std::string riga;
        while (f.Prossima(r)) {
            if (!scelto(r)) continue;
            const std::string codice = std::to_string(d.Codice);
            const std::string_view s = FormattaStipendio(d.Stipendio, stipendio);
            riga.assign(codice.size() < 4 ? 4 - codice.size() : 0, ' ');
            riga += codice;
            riga += "  ";
            riga += cognome;
            riga.append(Spazi(largo_cognome, Caratteri(cognome)) + 2, ' ');
            riga += nome;
            riga.append(Spazi(largo_nome, Caratteri(nome)) + 2 + Spazi(largo_stipendio, s.size()),
                        ' ');
            riga += s;
            riga += "  ";
            riga += std::to_string(d.Livello);
            riga += '\n';
            out << riga;
        }
        if (f.ErroreLettura() != 0) return NonLetto(err, FILE_DIPENDENTI, f.ErroreLettura());
        if (!f.Intatto()) return Riscritto(err);
    }
    out << (quanti == 0 ? "nessun dipendente" : Quantita(quanti, "dipendente", "dipendenti"))
        << "\n";
    return quanti > 0 ? 0 : 1;
}

// ---- dipendenti --esporta ----

int Esporta(Flusso& out, Flusso& err) {
    LettoreRegistro f;
    if (const int e = f.Apri(FILE_DIPENDENTI)) return NonLetto(err, FILE_DIPENDENTI, e);
    // The check first, then the file, over one open of the register.
    const long da_correggere = RigheDaCorreggere(f);
    if (f.ErroreLettura() != 0) return NonLetto(err, FILE_DIPENDENTI, f.ErroreLettura());
    if (da_correggere > 0) return DaCorreggere(err, da_correggere);
    if (const int e = f.Riavvolgi()) return NonLetto(err, FILE_DIPENDENTI, e);
    // The register exported is the one checked.
    if (!f.Intatto()) return Riscritto(err);
    out << BOM_UTF8;
    for (std::size_t i = 0; i < CAMPI; ++i) out << (i > 0 ? ";" : "") << COLONNE[i];
    out << FINE_RIGA_CSV;
    Dipendente d;
    Riga r;
    std::string riga;
    char numero[16], stipendio[64];
    while (f.Prossima(r)) {
        if (!CodiceDellaRiga(r.testo)) continue;  // an empty line, no record
        DividiRiga(r.testo, d);
        riga.clear();  // its room kept from row to row
        riga.append(numero, std::to_chars(numero, std::end(numero), d.Codice).ptr);
        riga += SEPARATORE_CSV;
        AggiungiNomeCsv(riga, d.Cognome);
        riga += SEPARATORE_CSV;
        AggiungiNomeCsv(riga, d.Nome);
        riga += SEPARATORE_CSV;
        AggiungiCampoCsv(riga, StipendioPerFoglio(d.Stipendio, stipendio));
        riga += SEPARATORE_CSV;
        riga.append(numero, std::to_chars(numero, std::end(numero), d.Livello).ptr);
        riga += FINE_RIGA_CSV;
        out << riga;
    }
    if (f.ErroreLettura() != 0) return NonLetto(err, FILE_DIPENDENTI, f.ErroreLettura());
    if (!f.Intatto()) return Riscritto(err);
    return 0;
}

// ---- dipendenti --importa ----

namespace {

// What can be wrong with a row of the file.
enum class Difetto {
    Intestazione,
    NonUtf8,
    Virgolette,
    NonCinqueCampi,  // valore: how many fields
    CodiceNonValido,
    CodiceFuori,
    CodiceDoppio,  // valore: the row of its first
    CognomeVuoto,
    CognomeLungo,  // valore: bytes
    CognomeNonAmmesso,
    NomeVuoto,
    NomeLungo,
    NomeNonAmmesso,
    StipendioNonValido,
    StipendioFuori,
    LivelloNonValido,
    LivelloFuori,
};

// What is told of each: "%v" the value, "%s" the field as the file has it.
// The bounds come from the record's own.
std::string TestoDi(Difetto d) {
    const auto n = [](auto v) { return std::to_string(v); };
    const auto foglio = [](float s) {
        char buf[64];
        return std::string(StipendioPerFoglio(s, buf));
    };
    switch (d) {
        case Difetto::Intestazione:
            return "la prima riga deve essere Codice;Cognome;Nome;Stipendio;Livello";
        case Difetto::NonUtf8:
            return "non e' UTF-8: salvarlo come \"CSV UTF-8\" (Excel) o \"Unicode (UTF-8)\" "
                   "(LibreOffice)";
        case Difetto::Virgolette:
            return "virgolette non chiuse, o testo dopo quelle che chiudono un campo";
        case Difetto::NonCinqueCampi:
            return "non e' un dipendente: %v invece di 5";
        case Difetto::CodiceNonValido:
            return "codice non valido: %s";
        case Difetto::CodiceFuori:
            return "codice fuori dai limiti (da " + n(MIN_CODICE) + " a " + n(MAX_CODICE) + "): %s";
        case Difetto::CodiceDoppio:
            return "codice doppio: c'e' gia' alla riga %v";
        case Difetto::CognomeVuoto:
            return "cognome vuoto";
        case Difetto::CognomeLungo:
            return "cognome di %v byte, piu' di " + n(MAX_LEN_COGNOME);
        case Difetto::CognomeNonAmmesso:
            return "cognome con | o un carattere di controllo: %s";
        case Difetto::NomeVuoto:
            return "nome vuoto";
        case Difetto::NomeLungo:
            return "nome di %v byte, piu' di " + n(MAX_LEN_NOME);
        case Difetto::NomeNonAmmesso:
            return "nome con | o un carattere di controllo: %s";
        case Difetto::StipendioNonValido:
            return "stipendio non valido: %s";
        case Difetto::StipendioFuori:
            return "stipendio fuori dai limiti (da " + foglio(MIN_STIPENDIO) + " a " +
                   foglio(MAX_STIPENDIO) + "): %s";
        case Difetto::LivelloNonValido:
            return "livello non valido: %s";
        case Difetto::LivelloFuori:
            return "livello fuori dai limiti (da " + n(MIN_LIVELLO) + " a " + n(MAX_LIVELLO) +
                   "): %s";
    }
    assert(false);
    return {};
}

// A record the file brings, and the line of the file its row starts on.
struct Voce {
    Dipendente d;
    long riga;
};

// The rows of the file, checked as the prompts check an answer: the good
// ones kept by code, every problem told on `err` as it is met.
class Righe {
  public:
    Righe(std::string_view nome, Flusso& err)
        : prefisso_("dipendenti: " + std::string(nome) + ": riga "), err_(err) {}

    void Problema(long riga, Difetto d, std::string_view campo = {}, long valore = 0) {
        ++problemi_;
        std::string testo = TestoDi(d);
        if (const std::size_t i = testo.find("%v"); i != std::string::npos) {
            testo.replace(i, 2,
                          d == Difetto::NonCinqueCampi ? Quantita(valore, "campo", "campi")
                                                       : std::to_string(valore));
        }
        if (const std::size_t i = testo.find("%s"); i != std::string::npos) {
            testo.replace(i, 2, Visibile(InizioUtf8(campo, 60), false));
        }
        err_ << prefisso_ << riga << ": " << testo << "\n";
    }

    // The header row: the five columns' names in their order, case ignored.
    void Intestazione(const RigaCsv& r) {
        bool buona = r.quanti == CAMPI;
        for (std::size_t i = 0; buona && i < CAMPI; ++i) {
            buona = Piegato(r.campi[i]) == Piegato(COLONNE[i]);
        }
        if (!buona) Problema(r.riga, Difetto::Intestazione);
    }

    void Riga(const RigaCsv& r) {
        ++righe_;
        for (std::size_t k = 0; k < r.campi.size(); ++k) {
            // Of a field cut short, what comes before the character the cut
            // may fall in.
            const std::string_view campo = r.Troncato(k)
                                               ? InizioUtf8(r.campi[k], r.campi[k].size() - 1)
                                               : std::string_view(r.campi[k]);
            if (SoloAsciiStampabile(campo)) continue;
            for (std::size_t i = 0; i < campo.size();) {
                const std::size_t l = LunghezzaUtf8(campo, i);
                if (l == 0) return Problema(r.riga, Difetto::NonUtf8);
                i += l;
            }
        }
        if (r.virgolette_aperte || r.virgolette_fuori_posto) {
            return Problema(r.riga, Difetto::Virgolette);
        }
        if (r.quanti != CAMPI) {
            return Problema(r.riga, Difetto::NonCinqueCampi, {}, static_cast<long>(r.quanti));
        }
        const long prima = problemi_;
        Voce v{Dipendente{}, r.riga};
        const std::string& codice = r.campi[0];
        std::int32_t valore = 0;
        std::size_t usati = 0;
        // A code, a salary or a level longer than the bytes kept is no
        // value of theirs.
        if (!SoloCifre(codice) || r.Troncato(0)) {
            Problema(r.riga, Difetto::CodiceNonValido, codice);
        } else if (ConvertiIntero(codice, valore, usati) != Conversione::Ok ||
                   valore < MIN_CODICE || valore > MAX_CODICE) {
            Problema(r.riga, Difetto::CodiceFuori, codice);
        } else if (const long prima_riga = righe_codice_[static_cast<std::size_t>(valore)];
                   prima_riga != 0) {
            Problema(r.riga, Difetto::CodiceDoppio, {}, prima_riga);
        } else {
            righe_codice_[static_cast<std::size_t>(valore)] = r.riga;
        }
        v.d.Codice = valore;
        Nome(r, 1, Difetto::CognomeVuoto, Difetto::CognomeLungo, Difetto::CognomeNonAmmesso,
             MAX_LEN_COGNOME, v.d.Cognome);
        Nome(r, 2, Difetto::NomeVuoto, Difetto::NomeLungo, Difetto::NomeNonAmmesso, MAX_LEN_NOME,
             v.d.Nome);
        if (r.Troncato(3) || !LeggiStipendio(r.campi[3], v.d.Stipendio)) {
            Problema(r.riga, Difetto::StipendioNonValido, r.campi[3]);
        } else if (v.d.Stipendio < MIN_STIPENDIO || v.d.Stipendio > MAX_STIPENDIO) {
            Problema(r.riga, Difetto::StipendioFuori, r.campi[3]);
        }
        const std::string& livello = r.campi[4];
        if (!SoloCifre(livello) || r.Troncato(4)) {
            Problema(r.riga, Difetto::LivelloNonValido, livello);
        } else if (ConvertiIntero(livello, v.d.Livello, usati) != Conversione::Ok ||
                   v.d.Livello < MIN_LIVELLO || v.d.Livello > MAX_LIVELLO) {
            Problema(r.riga, Difetto::LivelloFuori, livello);
        }
        if (problemi_ == prima) voci_.push_back(std::move(v));
    }

    long Problemi() const { return problemi_; }
    long Contate() const { return righe_; }
    // The records, in the order of their codes.
    const std::vector<Voce>& Voci() {
        const auto per_codice = [](const Voce& a, const Voce& b) { return a.d.Codice < b.d.Codice; };
        if (!std::is_sorted(voci_.begin(), voci_.end(), per_codice)) {
            std::sort(voci_.begin(), voci_.end(), per_codice);
        }
        return voci_;
    }

  private:
    // A surname or a first name, as a sheet gives it back.
    void Nome(const RigaCsv& r, std::size_t i, Difetto vuoto, Difetto lungo, Difetto non_ammesso,
              std::size_t massimo, std::string& nome) {
        const std::string_view campo = NomeDaFoglio(r.campi[i]);
        const std::size_t byte = r.byte[i] - (r.campi[i].size() - campo.size());
        if (campo.empty()) return Problema(r.riga, vuoto);
        if (byte > massimo) return Problema(r.riga, lungo, {}, static_cast<long>(byte));
        if (!NomeAmmesso(campo)) return Problema(r.riga, non_ammesso, campo);
        nome.assign(campo);
    }

    std::string prefisso_;
    Flusso& err_;
    long problemi_ = 0, righe_ = 0;
    std::vector<Voce> voci_;
    // The row of each code met, by code; 0 for a code not met.
    std::vector<long> righe_codice_ = std::vector<long>(MAX_CODICE + 1, 0);
};

// The record of a line is the file's: code, names to the byte, the salary
// as the register writes it, level.
bool Uguali(const Dipendente& a, const Dipendente& b) {
    char sa[64], sb[64];
    return a.Codice == b.Codice && a.Cognome == b.Cognome && a.Nome == b.Nome &&
           FormattaStipendio(a.Stipendio, sa) == FormattaStipendio(b.Stipendio, sb) &&
           a.Livello == b.Livello;
}

// A file closed when it goes out of scope.
class FileAperto {
  public:
    explicit FileAperto(piattaforma::Descrittore fd) : fd_(fd) {}
    ~FileAperto() {
        if (fd_ != piattaforma::NESSUN_FILE) piattaforma::File().Chiudi(fd_);
    }
    FileAperto(const FileAperto&) = delete;
    FileAperto& operator=(const FileAperto&) = delete;

  private:
    piattaforma::Descrittore fd_;
};

}  // namespace

int Importa(const char* file, Flusso& out, Flusso& err) {
    const std::string nome = Visibile(file, false);
    piattaforma::Identita id;
    const piattaforma::Descrittore fd = piattaforma::File().ApriLettura(file, id);
    if (fd == piattaforma::NESSUN_FILE) {
        const int e = errno != 0 ? errno : EIO;
        // The sheet is opened as the register is: a regular file only.
        if (e == EINVAL) {
            err << "dipendenti: " << nome
                << ": non e' un file normale (una pipe, un dispositivo...): importare un file "
                   "salvato\n";
            return 2;
        }
        return NonLetto(err, nome, e);
    }
    const FileAperto chiuso(fd);
    // The whole file first: one problem, and nothing is changed.
    LettoreCsv csv(fd);
    Righe righe(nome, err);
    RigaCsv r;
    if (csv.Prossima(r)) {
        righe.Intestazione(r);
    } else if (csv.ErroreLettura() == 0) {
        righe.Problema(1, Difetto::Intestazione);
    }
    while (csv.Prossima(r)) {
        if (!r.Vuota()) righe.Riga(r);
    }
    if (csv.ErroreLettura() != 0) return NonLetto(err, nome, csv.ErroreLettura());
    if (righe.Problemi() > 0) return 1;

    // Then the register, in one change, as an insert or an update makes it.
    CopiaRegistro copia;
    Guasto g = copia.Apri([&err] {
        err << "dipendenti: " << ATTESA_DEL_BLOCCO.substr(1) << "\n";
        err.Svuota();
    });
    if (g) return GuastoDellaModifica(err, g);
    long da_correggere = 0;
    g = copia.LeggiPrima([&](LettoreRegistro& f) { da_correggere = RigheDaCorreggere(f); });
    if (g) return GuastoDellaModifica(err, g);
    if (da_correggere > 0) return DaCorreggere(err, da_correggere);
    long inseriti = 0, aggiornati = 0, invariati = 0;
    auto prossima = righe.Voci().begin();
    const auto fine = righe.Voci().end();
    Riga riga;
    Dipendente attuale;
    while (copia.ProssimaRiga(riga)) {
        const std::optional<std::int32_t> codice = CodiceDellaRiga(riga.testo);
        if (!codice) {
            copia.Tieni();
            continue;
        }
        // The new codes before this one come before its line.
        for (; prossima != fine && prossima->d.Codice < *codice; ++prossima, ++inseriti) {
            copia.InserisciPrima(prossima->d);
        }
        if (prossima != fine && prossima->d.Codice == *codice) {
            DividiRiga(riga.testo, attuale);
            if (Uguali(attuale, prossima->d)) {
                copia.Tieni();
                ++invariati;
            } else {
                copia.Sostituisci(prossima->d);
                ++aggiornati;
            }
            ++prossima;
        } else {
            copia.Tieni();
        }
    }
    if (copia.LettoFinoInFondo()) {
        for (; prossima != fine; ++prossima, ++inseriti) copia.Accoda(prossima->d);
    }
    if ((g = copia.SostituisciFile())) return GuastoDellaModifica(err, g);
    for (const Guasto& avviso : copia.Avvisi()) GuastoDellaModifica(err, avviso);
    out << nome << ": " << Quantita(righe.Contate(), "riga", "righe") << ", "
        << Quantita(inseriti, "inserito", "inseriti") << ", "
        << Quantita(aggiornati, "aggiornato", "aggiornati") << ", "
        << Quantita(invariati, "invariato", "invariati") << "\n";
    return 0;
}
