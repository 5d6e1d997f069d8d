/*
 * Turns a register line into a Dipendente and back, and prints the record's display block. On
 * reading, Campi cuts the line into fields and two helpers convert the numeric ones, so the code
 * looked up alone and the code of a full split come out the same. On writing, the line and the
 * display block share one salary formatter, so both show the same digits. Nothing here opens a
 * file or keeps state between calls.
 */
#include "dipendente.hpp"

#include <cassert>
#include <cmath>
#include <cstdio>

#include "flusso.hpp"

namespace {

// The fields of a line in order, a run of separators counting as one.
class Campi {
  public:
    explicit Campi(std::string_view testo) : resto_(testo) {}
    std::string_view Prossimo() {
        const std::size_t inizio = resto_.find_first_not_of(SEPARATORE);
        if (inizio == std::string_view::npos) return {};
        resto_.remove_prefix(inizio);
        // For the last field find() gives npos, which min() turns into the length of what is left.
        // The separator found stays in resto_ for the next call to skip: "7||Rossi" gives "7",
        // then "Rossi", then empty views.
        const std::size_t fine = std::min(resto_.find(SEPARATORE), resto_.size());
        const std::string_view campo = resto_.substr(0, fine);
        resto_.remove_prefix(fine);
        return campo;
    }

  private:
    std::string_view resto_;
};

std::optional<std::int32_t> NumeroDelCampo(std::string_view campo) {
    std::int32_t valore = 0;
    std::size_t usati = 0;
    if (ConvertiIntero(SenzaSpaziIniziali(campo), valore, usati) == Conversione::NessunaCifra) {
        return std::nullopt;
    }
    return valore;  // clamped to 32 bits when out of range
}

float DecimaleDelCampo(std::string_view campo) {
    float valore = 0;
    std::size_t usati = 0;
    // Stricter than the integer fields: any result but Ok gives 0, with no clamping.
    if (ConvertiDecimale(SenzaSpaziIniziali(campo), valore, usati) != Conversione::Ok) return 0;
    return valore;
}

}  // namespace

bool NomeAmmesso(std::string_view testo) {
    if (SoloAsciiStampabile(testo)) return testo.find(SEPARATORE) == std::string_view::npos;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        // The C1 test takes the text and a position because in UTF-8 such a control is two bytes,
        // not one.
        if (testo[i] == SEPARATORE || EUnControllo(testo[i]) || EUnControlloC1(testo, i)) {
            return false;
        }
    }
    return true;
}

std::string_view FormattaStipendio(float stipendio, char (&buf)[64]) {
    // A float times 100 is exact as a double (24 bits times 7), so rounding
    // that to the nearest integer, ties to even, gives the cents "%4.2f"
    // prints, whose width of 4 "0.00" already fills. Beyond a billion, or
    // not a number, the C library writes it.
    const double centesimi = static_cast<double>(stipendio) * 100.0;
    if (std::fabs(centesimi) < 1e11) {
        long long c = std::llrint(centesimi);
        char* p = buf + sizeof buf;
        // Taken from the salary, not from c: -0.001 rounds to 0 cents yet prints "-0.00", as
        // printf does.
        const bool negativo = std::signbit(stipendio);
        if (c < 0) c = -c;
        // Digits are written backwards from the end of buf, at least three of them: 5 cents gives
        // "5", "0", ".", "0", read as "0.05". The view returned therefore starts inside buf, has
        // no terminating null and lasts only as long as buf.
        for (int cifre = 0; cifre < 3 || c > 0; ++cifre, c /= 10) {
            if (cifre == 2) *--p = '.';
            *--p = static_cast<char>('0' + c % 10);
        }
        if (negativo) *--p = '-';
        return {p, static_cast<std::size_t>(buf + sizeof buf - p)};
    }
    const int n = std::snprintf(buf, sizeof buf, "%4.2f", static_cast<double>(stipendio));
    assert(n > 0 && static_cast<std::size_t>(n) < sizeof buf);
    return {buf, static_cast<std::size_t>(n)};
}

// ---- lines ----

std::optional<std::int32_t> dettaglio::CodiceDiQualunqueRiga(std::string_view testo) {
    return NumeroDelCampo(Campi(testo).Prossimo());
}

void DividiRiga(std::string_view testo, Dipendente& d) {
    // Each Prossimo() consumes a field, so these statements must keep the order of the line. Every
    // member is assigned, so a record reused across lines keeps nothing of the previous one.
    Campi campi(testo);
    d.Codice = NumeroDelCampo(campi.Prossimo()).value_or(0);
    d.Cognome.assign(InizioUtf8(campi.Prossimo(), MAX_LEN_COGNOME));
    d.Nome.assign(InizioUtf8(campi.Prossimo(), MAX_LEN_NOME));
    d.Stipendio = DecimaleDelCampo(campi.Prossimo());
    d.Livello = NumeroDelCampo(campi.Prossimo()).value_or(0);
}

bool ERigaVuota(std::string_view testo) {
    return testo.find_first_not_of(" \t") == std::string_view::npos;
}

std::string FormattaDipendente(const Dipendente& d) {
    assert(d.Cognome.size() <= MAX_LEN_COGNOME && d.Nome.size() <= MAX_LEN_NOME);
    char stipendio[64];
    std::string riga;
    riga.reserve(MAX_LEN_LINEA);
    riga += std::to_string(d.Codice);
    riga += SEPARATORE;
    riga += d.Cognome;
    riga += SEPARATORE;
    riga += d.Nome;
    riga += SEPARATORE;
    riga += FormattaStipendio(d.Stipendio, stipendio);
    riga += SEPARATORE;
    riga += std::to_string(d.Livello);
    return riga;
}

void MostraDipendente(Flusso& out, const Dipendente& d) {
    char stipendio[64];
    out << "\tCodice:\t\t" << d.Codice << "\n";
    // DividiRiga does not apply NomeAmmesso, so a name read from the register may still hold
    // control bytes.
    out << "\tCognome:\t" << Visibile(d.Cognome) << "\n";
    out << "\tNome:\t\t" << Visibile(d.Nome) << "\n";
    out << "\tStipendio:\t" << FormattaStipendio(d.Stipendio, stipendio) << "\n";
    out << "\tLivello:\t" << d.Livello << "\n";
    out << SEPARATORE_BLOCCO << "\n";
}
