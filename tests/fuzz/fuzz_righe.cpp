// Fuzz target: the register's reader, line splitter and number conversions on
// arbitrary bytes. The bytes are the register; the reader takes them through
// a fake of the file calls in reads of varying size.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dipendente.hpp"
#include "registro.hpp"
#include "in_memoria.hpp"

namespace {

// An optional sign and digits at the start, as a 64-bit value: the reference
// for ConvertiIntero.
bool Riferimento(std::string_view t, long long& valore, std::size_t& usati, bool& troppo) {
    std::size_t i = 0;
    bool negativo = false;
    // The sign counts as a character taken but not as a digit: a lone "-" leaves i equal to
    // `cifre`, so the function returns false.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
    const std::size_t cifre = i;
    valore = 0;
    troppo = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // The bound is tested before multiplying, so the value stays below 100,000,000,000 and
        // cannot overflow 64 bits. With "123456789012", eleven digits give 12345678901 and the
        // twelfth only sets `troppo`. Leading zeros never set it.
        if (valore < 10'000'000'000LL)
            valore = valore * 10 + (t[i] - '0');
        else
            troppo = true;
        // Digits past the bound are still counted, so `usati` covers the whole run.
        ++i;
    }
    usati = i;
    if (negativo) valore = -valore;
    return i > cifre;
}

// Runs both conversions on the start of `t`: the integer one against Riferimento(), the decimal
// one against the C library.
void ControllaNumeri(std::string_view t) {
    std::int32_t v = 12345;
    std::size_t usati = 0;
    const Conversione c = ConvertiIntero(t, v, usati);
    long long atteso;
    std::size_t usati_attesi;
    bool troppo;
    const bool numero = Riferimento(t, atteso, usati_attesi, troppo);
    // `troppo` alone is not enough for the range: 2147483648 fits in `atteso` without setting it,
    // yet is one past INT32_MAX.
    if (!numero) {
        Verifica(c == Conversione::NessunaCifra, "no digits, yet a number");
    } else if (troppo || atteso < INT32_MIN || atteso > INT32_MAX) {
        Verifica(c == Conversione::FuoriIntervallo, "a number beyond 32 bits accepted");
    } else {
        Verifica(c == Conversione::Ok && v == atteso && usati == usati_attesi,
                 "an integer converted wrongly");
    }
    float f = 0;
    usati = 0;
    if (ConvertiDecimale(t, f, usati) == Conversione::Ok) {
        Verifica(usati > 0 && usati <= t.size(), "decimal characters taken");
        Verifica(std::isfinite(f), "a decimal that is no finite number");
        // The C library's conversion of the same characters, and its "%4.2f".
        const std::string preso(t.substr(0, usati));
        // strtof needs a terminated string, which a view does not promise; the copy also ends at
        // `usati`, so strtof sees just the characters that were taken.
        const float atteso = std::strtof(preso.c_str(), nullptr);
        // Comparing bytes is stricter than ==, which would let 0 and -0 pass as equal.
        Verifica(std::memcmp(&f, &atteso, sizeof f) == 0, "a decimal that is not strtof's");
        // The longest finite float written with two decimals takes 43 characters with its sign, so
        // 64 bytes hold it and the terminator.
        char buf[64], scritto[64];
        std::snprintf(scritto, sizeof scritto, "%4.2f", static_cast<double>(f));
        Verifica(FormattaStipendio(f, buf) == std::string_view(scritto),
                 "a salary that is not printf's");
    }
}

void ControllaRiga(std::string_view testo) {
    Verifica(testo.find_first_of("\r\n") == std::string_view::npos, "a line break inside a line");
    Dipendente d;
    DividiRiga(testo, d);
    // A line for which CodiceDellaRiga() gives no code must leave 0 in the record.
    Verifica(d.Codice == CodiceDellaRiga(testo).value_or(0), "two codes for one line");
    Verifica(d.Cognome.size() <= MAX_LEN_COGNOME && d.Nome.size() <= MAX_LEN_NOME,
             "a name beyond its bound");
    // A record that could be in the register reads back as it was written, the
    // salary rounded to cents.
    const bool valido = d.Codice >= MIN_CODICE && d.Codice <= MAX_CODICE && !d.Cognome.empty() &&
                        !d.Nome.empty() && d.Cognome.find_first_of("|\n") == std::string::npos &&
                        d.Nome.find_first_of("|\n") == std::string::npos &&
                        d.Stipendio >= MIN_STIPENDIO && d.Stipendio <= MAX_STIPENDIO &&
                        d.Livello >= MIN_LIVELLO && d.Livello <= MAX_LIVELLO;
    if (!valido) return;
    const std::string riga = FormattaDipendente(d);
    Dipendente r;
    DividiRiga(riga, r);
    // Two decimals move the salary by up to 0.005, as when 1000.004 is written 1000.00; the other
    // fields must match exactly.
    Verifica(r.Codice == d.Codice && r.Cognome == d.Cognome && r.Nome == d.Nome &&
                 r.Livello == d.Livello && std::fabs(r.Stipendio - d.Stipendio) <= 0.0051f,
             "a formatted record does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* d, std::size_t n) {
    const std::string_view dati(reinterpret_cast<const char*>(d), n);
    ControllaNumeri(dati);
    FileInMemoria registro;
    registro.dati = dati;
    // Must be in place before Apri(). Being declared before `lettore`, it is also destroyed after
    // it.
    piattaforma::SostituzioneChiamate in_memoria(registro);
    LettoreRegistro lettore;
    Verifica(lettore.Apri(FILE_DIPENDENTI) == 0, "the register did not open");
    // The lines are joined after the BOM, which must be included for the final comparison to hold.
    std::string ricomposto(lettore.Bom());
    Riga riga;
    bool ultima = false;
    while (lettore.Prossima(riga)) {
        Verifica(!ultima, "a line after one with no line break");
        ControllaRiga(riga.testo);
        ControllaNumeri(riga.testo);
        ricomposto.append(riga.testo);
        std::string_view pezzo;
        // A line that is not whole is drained here, before its line break is examined and
        // appended.
        while (!riga.intera && lettore.ProssimoPezzo(riga, pezzo)) {
            Verifica(pezzo.find_first_of("\r\n") == std::string_view::npos, "a break in a piece");
            ricomposto.append(pezzo);
        }
        // An empty line break means the data ended there, so another line after it is an error.
        ultima = riga.a_capo.empty();
        Verifica(riga.a_capo.empty() || riga.a_capo == "\n" || riga.a_capo == "\r\n" ||
                     riga.a_capo == "\r",
                 "a strange line break");
        ricomposto.append(riga.a_capo);
    }
    Verifica(lettore.ErroreLettura() == 0, "a read error from memory");
    // Equality of bytes catches anything lost, repeated or altered: "100|A\r\n200" must come back
    // as "100|A", "\r\n", "200" and an empty break.
    Verifica(ricomposto == dati, "the lines are not the register");
    return 0;
}
