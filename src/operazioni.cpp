#include "operazioni.hpp"

#include <array>
#include <ostream>

#include "console.hpp"

namespace {

EsitoOperazione InputTerminato(Console& con) {
    con.Out() << "\n\tERRORE: Input terminato, operazione annullata\n";
    con.Out().flush();
    return EsitoOperazione::InputTerminato;
}

void NonEsiste(Console& con, std::int32_t codice) {
    con.Out() << "\tERRORE: NON ESISTE un Dipendente con codice " << codice << "\n";
}

// Prints the operation's title and asks for the code; false when input ended.
bool ChiediCodiceDi(Console& con, StatoLavoro& st, std::string_view titolo,
                    std::string_view prompt) {
    con.Out() << titolo << "\n";
    return ChiediCodice(con, prompt, st.CodDip) == Esito::Ok;
}

// The outcome of an update or delete: "\t<fatto> Dipendente con codice %d\n\n"
// when a line with the code was met, otherwise the code does not exist.
EsitoOperazione Riferisci(Console& con, const StatoLavoro& st, std::string_view fatto) {
    if (st.trovato) {
        con.Out() << "\t" << fatto << " Dipendente con codice " << st.CodDip << "\n\n";
    } else {
        NonEsiste(con, st.CodDip);
    }
    return EsitoOperazione::Completata;
}

}  // namespace

EsitoOperazione InserisciDipendente(Console& con, StatoLavoro& st) {
    if (!ChiediCodiceDi(con, st, "\t********* INSERISCI DIPENDENTE *************",
                        "\tInserisci Codice nuovo dipendente: ")) {
        return InputTerminato(con);
    }
    CopiaRegistro copia(con.Out());
    if (!copia.Apri()) return EsitoOperazione::Completata;
    st.written = FALSO;
    st.errore = FALSO;

    std::array<char, MAX_LEN_LINEA> stringa_new;
    Riga riga;
    bool righe_lette = false;
    bool ultima_con_a_capo = false;
    // Past the new record's place only a duplicate of its code matters, and
    // the lines that cannot be one come in runs.
    const CodiceCercato cercato(st.CodDip);
    while (st.written || st.errore ? copia.ProssimaRiga(riga, cercato) : copia.ProssimaRiga(riga)) {
        righe_lette = true;
        ultima_con_a_capo = !riga.a_capo.empty();
        if (st.written || st.errore) {
            if (cercato.EDellaRiga(riga.testo)) st.errore = VERO;
            copia.ScriviRiga(riga);
            continue;
        }
        st.dip.Codice = CodiceDellaRiga(riga.testo);
        if (st.dip.Codice > st.CodDip) {
            st.written = VERO;
            if (CaricaAltriCampi(con, st.dip) != Esito::Ok) return InputTerminato(con);
            st.dip.Codice = st.CodDip;
            copia.Scrivi(FormattaDipendente(st.dip, stringa_new));
            copia.Scrivi(piattaforma::FINE_RIGA);
        } else if (st.dip.Codice == st.CodDip) {
            st.errore = VERO;
        }
        copia.ScriviRiga(riga);
    }
    if (!st.written && !st.errore && copia.LettoFinoInFondo()) {
        if (CaricaAltriCampi(con, st.dip) != Esito::Ok) return InputTerminato(con);
        st.dip.Codice = st.CodDip;
        if (righe_lette && !ultima_con_a_capo) copia.Scrivi(piattaforma::FINE_RIGA);
        copia.Scrivi(FormattaDipendente(st.dip, stringa_new));
    }
    if (!copia.SostituisciFile()) return EsitoOperazione::Completata;

    if (st.errore) {
        con.Out() << "\tERRORE: Chiave Duplicata\n\tRisulta gia' un Dipendente con codice "
                  << st.CodDip << "\n";
    } else {
        con.Out() << "\tINSERITO Dipendente con codice " << st.CodDip << "\n\n";
    }
    return EsitoOperazione::Completata;
}

EsitoOperazione AggiornaDipendente(Console& con, StatoLavoro& st) {
    if (!ChiediCodiceDi(con, st, "\t********* AGGIORNA DIPENDENTE *************",
                        "\tInserisci Codice dipendente da aggiornare: ")) {
        return InputTerminato(con);
    }
    CopiaRegistro copia(con.Out());
    if (!copia.Apri()) return EsitoOperazione::Completata;
    st.trovato = FALSO;

    std::array<char, MAX_LEN_LINEA> stringa_originale;
    const CodiceCercato cercato(st.CodDip);  // lines that cannot have it come in runs
    Riga riga;
    while (copia.ProssimaRiga(riga, cercato)) {
        if (!cercato.EDellaRiga(riga.testo)) {
            copia.ScriviRiga(riga);
            continue;
        }
        st.dip.Codice = st.CodDip;
        st.trovato = VERO;
        con.Out() << "\tTROVATO Dipendente con codice " << st.CodDip << "\n";
        con.Out() << "\tInserire i dati da aggiornare\n";
        if (CaricaAltriCampi(con, st.dip) != Esito::Ok) return InputTerminato(con);
        copia.Scrivi(FormattaDipendente(st.dip, stringa_originale));
        copia.Scrivi(riga.a_capo);  // the break the line had: none when it was the last
    }
    if (!copia.SostituisciFile()) return EsitoOperazione::Completata;

    return Riferisci(con, st, "AGGIORNATO");
}

EsitoOperazione CancellaDipendente(Console& con, StatoLavoro& st) {
    if (!ChiediCodiceDi(con, st, "\t********* CANCELLA DIPENDENTE *************",
                        "\tInserisci Codice dipendente da cancellare: ")) {
        return InputTerminato(con);
    }
    CopiaRegistro copia(con.Out());
    if (!copia.Apri()) return EsitoOperazione::Completata;
    st.trovato = FALSO;

    // A kept line's break is written only once another kept line follows it or
    // the register's own last line was kept, so that dropping the last record
    // leaves no line break at the end: ScriviRiga() holds each break back.
    const CodiceCercato cercato(st.CodDip);  // lines that cannot have it come in runs
    bool ultima_tenuta = false;
    Riga riga;
    while (copia.ProssimaRiga(riga, cercato)) {
        ultima_tenuta = !cercato.EDellaRiga(riga.testo);
        if (!ultima_tenuta) {
            st.trovato = VERO;
            continue;
        }
        copia.ScriviRiga(riga);
    }
    if (!ultima_tenuta) copia.ScartaACapoSospeso();
    if (!copia.SostituisciFile()) return EsitoOperazione::Completata;

    return Riferisci(con, st, "CANCELLATO");
}

EsitoOperazione VisualizzaDipendente(Console& con, StatoLavoro& st) {
    if (!ChiediCodiceDi(con, st, "\t********* VISUALIZZA DIPENDENTE *************",
                        "\tInserisci Codice dipendente da visualizzare: ")) {
        return InputTerminato(con);
    }
    LettoreRegistro f;
    if (!ApriRegistro(f, con.Out())) return EsitoOperazione::Completata;
    st.trovato = FALSO;

    const CodiceCercato cercato(st.CodDip);  // lines that cannot have it come in runs
    Riga riga;
    while (!st.trovato && f.Prossima(riga, cercato)) {
        if (cercato.EDellaRiga(riga.testo)) {
            st.trovato = VERO;
            DividiRiga(riga.testo, st.dip);
        }
    }
    if (st.trovato) {
        con.Out() << "\tTROVATO Dipendente con codice " << st.CodDip;
        con.Out() << "\n" << SEPARATORE_BLOCCO << "\n";
        MostraDipendente(con.Out(), st.dip);
    } else if (f.ErroreLettura() != 0) {
        AvvisaErroreLettura(con.Out(), f.ErroreLettura());
    } else {
        NonEsiste(con, st.CodDip);
    }
    return EsitoOperazione::Completata;
}

EsitoOperazione StampaDipendenti(Console& con, StatoLavoro& st) {
    con.Out() << "\t********* STAMPA DIPENDENTI *************\n";
    con.Out() << "\tPremere un tasto per visualizzare i dipendenti in azienda...";
    con.AttendiTasto();
    con.PulisciSchermo();
    LettoreRegistro f;
    if (!ApriRegistro(f, con.Out())) return EsitoOperazione::Completata;

    con.Out() << "\n\t********** INIZIO DIPENDENTI IN AZIENDA *****************\n";
    con.Out() << SEPARATORE_BLOCCO << "\n";
    st.k = 0;
    Riga riga;
    while (f.Prossima(riga)) {
        DividiRiga(riga.testo, st.dip);
        MostraDipendente(con.Out(), st.dip);
        ++st.k;
        if (st.k % 4 == 0) {
            con.Out() << "\tElenco dipendenti non terminato: premere un tasto per continuare...";
            con.AttendiTasto();
            con.PulisciSchermo();
            con.Out() << "\n" << SEPARATORE_BLOCCO << "\n";
        }
    }
    if (f.ErroreLettura() != 0) AvvisaErroreLettura(con.Out(), f.ErroreLettura());
    con.Out() << "\t********** FINE DIPENDENTI IN AZIENDA *******************\n\n";
    return EsitoOperazione::Completata;
}
