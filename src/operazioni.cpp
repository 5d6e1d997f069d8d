#include "operazioni.hpp"

#include <cassert>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "console.hpp"
#include "dipendente.hpp"
#include "flusso.hpp"
#include "piattaforma.hpp"
#include "registro.hpp"

namespace {

const char REGISTRO_INTATTO[] = "\tIl file dei dipendenti non e' stato modificato\n";

// The operation is abandoned: its input ended. When instead the output or
// the input failed, main() says so, and this would not be true.
EsitoOperazione InputTerminato(Console& con) {
    if (con.UscitaFallita() == 0 && con.IngressoFallito() == 0) {
        con.Messaggio("\n\tERRORE: Input terminato, operazione annullata\n");
        con.Svuota();
    }
    return EsitoOperazione::InputTerminato;
}

void NonEsiste(Console& con, std::int32_t codice) {
    con.Messaggio("\tERRORE: NON ESISTE un Dipendente con codice " + std::to_string(codice) + "\n");
}

// What the user is told of each step: its text, followed by the system's
// reason when it has one. A failed change then says what became of the
// register: as a rule, that it was not touched; the warnings after a change
// that was made, and the missing register, say nothing more.
struct Testo {
    Passo passo;
    const char* testo;
    bool motivo;
    const char* chiusura;
};

constexpr Testo TESTI[] = {
    {Passo::RegistroMancante, "\tWARNING: Il file dei dipendenti (dipendenti.txt) non esiste!!!\n",
     false, nullptr},
    {Passo::Lettura, "\tERRORE: Lettura del file dei dipendenti (dipendenti.txt) non riuscita: ",
     true, REGISTRO_INTATTO},
    {Passo::CollegamentoEstraneo,
     "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' un collegamento creato da un utente "
     "che non puo' modificare il file a cui porta",
     false, REGISTRO_INTATTO},
    {Passo::AppoggioERegistro,
     "\tERRORE: Il file dei dipendenti (dipendenti.txt) porta al file di appoggio "
     "(dipendenti_appo.txt)",
     false, REGISTRO_INTATTO},
    {Passo::Protetto,
     "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' protetto da scrittura: ", true,
     REGISTRO_INTATTO},
    {Passo::Creazione, "\tERRORE: Impossibile creare il file di appoggio (dipendenti_appo.txt): ",
     true, REGISTRO_INTATTO},
    {Passo::InUso,
     "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' in uso da un'altra copia del "
     "programma",
     false, REGISTRO_INTATTO},
    {Passo::Scrittura,
     "\tERRORE: Scrittura del file di appoggio (dipendenti_appo.txt) non riuscita: ", true,
     REGISTRO_INTATTO},
    {Passo::Riscritto,
     "\tERRORE: Il file dei dipendenti (dipendenti.txt) e' stato riscritto da un altro programma "
     "durante l'operazione",
     false,
     "\tLa modifica non e' stata eseguita: il file resta come l'ha lasciato l'altro programma\n"},
    {Passo::Sostituzione,
     "\tERRORE: Sostituzione del file dei dipendenti (dipendenti.txt) non riuscita: ", true,
     REGISTRO_INTATTO},
    {Passo::GruppoNonMantenuto,
     "\tWARNING: Modifica eseguita, ma il gruppo del file dei dipendenti non e' stato "
     "mantenuto: ",
     true, nullptr},
    {Passo::CartellaNonSincronizzata,
     "\tWARNING: Modifica eseguita, ma la cartella non e' stata sincronizzata su disco: ", true,
     nullptr},
};

const Testo* TestoDi(Passo passo) {
    for (const Testo& t : TESTI) {
        if (t.passo == passo) return &t;
    }
    return nullptr;
}

// The text of `g`'s step and the reason it has, as the table writes it.
std::string ConMotivo(const Testo& t, const Guasto& g) {
    std::string testo = t.testo;
    if (t.motivo) testo += piattaforma::Motivo(g.err);
    return testo;
}

// Prints what `g` has to say; `cambiamento`: it comes from a change.
void Riferisci(Console& con, const Guasto& g, bool cambiamento) {
    const Testo* t = TestoDi(g.passo);
    if (t == nullptr) return;
    std::string testo = ConMotivo(*t, g) + "\n";
    if (t->chiusura != nullptr && cambiamento) testo += t->chiusura;
    con.Messaggio(testo);
}

// Opens the frame of a change; false, with the failure reported, when it
// cannot go on. While another copy holds the register, the user is told.
bool ApriCopia(Console& con, CopiaRegistro& copia) {
    const Guasto g = copia.Apri([&con] {
        con.Out() << ATTESA_DEL_BLOCCO << "\n";
        con.Svuota();
    });
    Riferisci(con, g, true);
    return !g;
}

// Ends the frame of a change; false, with the failure reported, when the
// register was not replaced. After a replacement its warnings are printed.
bool ChiudiCopia(Console& con, CopiaRegistro& copia) {
    const Guasto g = copia.SostituisciFile();
    Riferisci(con, g, true);
    if (g) return false;
    for (const Guasto& avviso : copia.Avvisi()) Riferisci(con, avviso, true);
    return true;
}

// Opens the register for a view or a listing; false, with the failure reported.
bool ApriRegistro(Console& con, LettoreRegistro& f) {
    const int err = f.Apri(FILE_DIPENDENTI);
    if (err == 0) return true;
    Riferisci(con, GuastoDiApertura(err), false);
    return false;
}

// What an operation shows first: its title, then the prompt for the code.
struct Richiesta {
    std::string_view titolo;
    std::string_view prompt;
};

constexpr Richiesta INSERIMENTO{"\t********* INSERISCI DIPENDENTE *************",
                                "\tInserisci Codice nuovo dipendente: "};
constexpr Richiesta AGGIORNAMENTO{"\t********* AGGIORNA DIPENDENTE *************",
                                  "\tInserisci Codice dipendente da aggiornare: "};
constexpr Richiesta CANCELLAZIONE{"\t********* CANCELLA DIPENDENTE *************",
                                  "\tInserisci Codice dipendente da cancellare: "};
constexpr Richiesta VISUALIZZAZIONE{"\t********* VISUALIZZA DIPENDENTE *************",
                                    "\tInserisci Codice dipendente da visualizzare: "};

// Prints the operation's title and asks for the code; false when input ended.
bool ChiediCodiceDi(Console& con, const Richiesta& r, std::int32_t& CodDip) {
    con.Out() << r.titolo << "\n";
    return ChiediCodice(con, r.prompt, CodDip) == Esito::Ok;
}

bool HaIlCodice(const Riga& riga, std::int32_t codice) {
    const std::optional<std::int32_t> Codice = CodiceDellaRiga(riga.testo);
    return Codice && *Codice == codice;
}

// How the scan of a change ends: the copy is complete (put in the
// register's place, or rolled back when the scan decided nothing); nothing
// is to be replaced; or input ended while a field was asked.
enum class Scansione { Completa, DaNonSostituire, InputFinito };

// A change of the register, the same way for insert, update and delete:
// the title and the code asked, the frame opened, `scansione` run over it
// (it says what becomes of each line, and may ask for fields), the frame
// closed. Nothing when the change went through, so that the operation tells
// its outcome; else what the operation returns at once, its failure told.
std::optional<EsitoOperazione> Modifica(Console& con, const Richiesta& r, std::int32_t& CodDip,
                                        const std::function<Scansione(CopiaRegistro&)>& scansione) {
    if (!ChiediCodiceDi(con, r, CodDip)) return InputTerminato(con);
    CopiaRegistro copia;
    if (!ApriCopia(con, copia)) return EsitoOperazione::Completata;
    switch (scansione(copia)) {
        case Scansione::InputFinito:
            return InputTerminato(con);
        case Scansione::DaNonSostituire:
            copia.Annulla();  // nothing is replaced: the register keeps its bytes
            return std::nullopt;
        case Scansione::Completa:
            break;
    }
    if (!ChiudiCopia(con, copia)) return EsitoOperazione::Completata;
    return std::nullopt;
}

// The outcome of an update or delete: "\t<fatto> Dipendente con codice %d\n\n"
// when a line with the code was met, otherwise the code does not exist.
EsitoOperazione RiferisciEsito(Console& con, bool trovato, std::int32_t CodDip,
                               std::string_view fatto) {
    if (trovato) {
        con.Out() << "\t" << fatto << " Dipendente con codice " << CodDip << "\n\n";
    } else {
        NonEsiste(con, CodDip);
    }
    return EsitoOperazione::Completata;
}

}  // namespace

std::string TestoDelGuasto(const Guasto& g) {
    const Testo* t = TestoDi(g.passo);
    if (t == nullptr) return {};
    std::string testo = ConMotivo(*t, g);
    // The warning of a missing register ends with a line break of its own.
    while (!testo.empty() && testo.back() == '\n') testo.pop_back();
    return testo;
}

EsitoOperazione InserisciDipendente(Console& con) {
    std::int32_t CodDip = 0;
    bool written = FALSO;
    bool errore = FALSO;
    const auto fine = Modifica(con, INSERIMENTO, CodDip, [&](CopiaRegistro& copia) {
        Dipendente dip;
        Riga riga;
        while (copia.ProssimaRiga(riga)) {
            const std::optional<std::int32_t> Codice = CodiceDellaRiga(riga.testo);
            if (Codice && *Codice == CodDip) {
                errore = VERO;
                // A register out of order: the new record would be a twin.
                if (written) return Scansione::DaNonSostituire;
            } else if (Codice && *Codice > CodDip && !written && !errore) {
                written = VERO;
                if (CaricaAltriCampi(con, dip) != Esito::Ok) return Scansione::InputFinito;
                dip.Codice = CodDip;
                copia.InserisciPrima(dip);
            }
            copia.Tieni();
        }
        if (!written && !errore && copia.LettoFinoInFondo()) {
            if (CaricaAltriCampi(con, dip) != Esito::Ok) return Scansione::InputFinito;
            dip.Codice = CodDip;
            copia.Accoda(dip);
        }
        return Scansione::Completa;
    });
    if (fine) return *fine;
    if (errore) {
        con.Messaggio("\tERRORE: Chiave Duplicata\n\tRisulta gia' un Dipendente con codice " +
                      std::to_string(CodDip) + "\n");
    } else {
        con.Out() << "\tINSERITO Dipendente con codice " << CodDip << "\n\n";
    }
    return EsitoOperazione::Completata;
}

EsitoOperazione AggiornaDipendente(Console& con) {
    std::int32_t CodDip = 0;
    bool trovato = FALSO;
    const auto fine = Modifica(con, AGGIORNAMENTO, CodDip, [&](CopiaRegistro& copia) {
        Dipendente dip;
        Riga riga;
        while (copia.ProssimaRiga(riga)) {
            if (!HaIlCodice(riga, CodDip)) {
                copia.Tieni();
                continue;
            }
            trovato = VERO;
            con.Out() << "\tTROVATO Dipendente con codice " << CodDip << "\n";
            con.Out() << "\tInserire i dati da aggiornare\n";
            if (CaricaAltriCampi(con, dip) != Esito::Ok) return Scansione::InputFinito;
            dip.Codice = CodDip;
            copia.Sostituisci(dip);
        }
        return Scansione::Completa;
    });
    if (fine) return *fine;
    return RiferisciEsito(con, trovato, CodDip, "AGGIORNATO");
}

EsitoOperazione CancellaDipendente(Console& con) {
    std::int32_t CodDip = 0;
    bool trovato = FALSO;
    const auto fine = Modifica(con, CANCELLAZIONE, CodDip, [&](CopiaRegistro& copia) {
        Riga riga;
        while (copia.ProssimaRiga(riga)) {
            if (HaIlCodice(riga, CodDip)) {
                trovato = VERO;
                copia.Scarta();
            } else {
                copia.Tieni();
            }
        }
        return Scansione::Completa;
    });
    if (fine) return *fine;
    return RiferisciEsito(con, trovato, CodDip, "CANCELLATO");
}

EsitoOperazione VisualizzaDipendente(Console& con) {
    std::int32_t CodDip = 0;
    if (!ChiediCodiceDi(con, VISUALIZZAZIONE, CodDip)) {
        return InputTerminato(con);
    }
    LettoreRegistro f;
    if (!ApriRegistro(con, f)) return EsitoOperazione::Completata;

    Dipendente dip;
    bool trovato = FALSO;
    Riga riga;
    while (!trovato && f.Prossima(riga)) {
        if (HaIlCodice(riga, CodDip)) {
            trovato = VERO;
            DividiRiga(riga.testo, dip);
        }
    }
    if (trovato) {
        con.Out() << "\tTROVATO Dipendente con codice " << CodDip;
        con.Out() << "\n" << SEPARATORE_BLOCCO << "\n";
        MostraDipendente(con.Out(), dip);
    } else if (f.ErroreLettura() != 0) {
        Riferisci(con, {Passo::Lettura, f.ErroreLettura()}, false);
    } else {
        NonEsiste(con, CodDip);
    }
    return EsitoOperazione::Completata;
}

EsitoOperazione StampaDipendenti(Console& con) {
    con.Out() << "\t********* STAMPA DIPENDENTI *************\n";
    con.Out() << "\tPremere un tasto per visualizzare i dipendenti in azienda...";
    con.AttendiTasto();
    con.PulisciSchermo();
    LettoreRegistro f;
    if (!ApriRegistro(con, f)) return EsitoOperazione::Completata;

    con.Out() << "\n\t********** INIZIO DIPENDENTI IN AZIENDA *****************\n";
    con.Out() << SEPARATORE_BLOCCO << "\n";
    Dipendente dip;
    int k = 0;
    Riga riga;
    while (f.Prossima(riga)) {
        if (ERigaVuota(riga.testo)) continue;  // no record, and no place on the screen
        DividiRiga(riga.testo, dip);
        MostraDipendente(con.Out(), dip);
        ++k;
        if (k % 4 == 0) {
            con.Out() << "\tElenco dipendenti non terminato: premere un tasto per continuare...";
            con.AttendiTasto();
            con.PulisciSchermo();
            con.Out() << "\n" << SEPARATORE_BLOCCO << "\n";
        }
    }
    if (f.ErroreLettura() != 0) Riferisci(con, {Passo::Lettura, f.ErroreLettura()}, false);
    con.Out() << "\t********** FINE DIPENDENTI IN AZIENDA *******************\n\n";
    return EsitoOperazione::Completata;
}
