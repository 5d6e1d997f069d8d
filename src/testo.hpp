#pragma once
// Text as the program takes and shows it: the blanks and control bytes of
// typed answers and register fields, UTF-8 characters, the form a screen may
// show, cuts that never split a character, and the number conversions that
// typed answers and register fields share.
//     Visibile(nome)                      // controls and broken bytes as "?"
//     InizioUtf8(campo, 50)               // at most 50 bytes, whole characters
//     ConvertiIntero(testo, n, usati)     // Ok, NessunaCifra or FuoriIntervallo

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Blank as the program's number reads skip it: space, tab, line breaks, vertical tab, form feed.
inline bool EUnoSpazio(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A control byte (below 0x20, or DEL): no typed name holds one, and none is
// shown as it is.
inline bool EUnControllo(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
}

inline bool EUnaCifra(char c) {
    return c >= '0' && c <= '9';
}

// `testo` is one or more decimal digits and nothing else.
bool SoloCifre(std::string_view testo);

// `testo` without the blanks it starts with.
std::string_view SenzaSpaziIniziali(std::string_view testo);

// ---- text as a screen gets it ----

// Every byte of `testo` printable ASCII (0x20 to 0x7E): the usual name,
// which every screen shows as it is, one column a byte. Eight bytes at a time.
bool SoloAsciiStampabile(std::string_view testo);

// The length of the valid UTF-8 character that starts at testo[i] (1 for
// ASCII), or 0 when no valid character starts there.
std::size_t LunghezzaUtf8(std::string_view testo, std::size_t i);

// A C1 control (U+0080 to U+009F, which some terminals obey like ESC) starts
// at testo[i], as UTF-8 writes it.
inline bool EUnControlloC1(std::string_view testo, std::size_t i) {
    return i + 1 < testo.size() && static_cast<unsigned char>(testo[i]) == 0xC2 &&
           static_cast<unsigned char>(testo[i + 1]) <= 0x9F &&
           static_cast<unsigned char>(testo[i + 1]) >= 0x80;
}

// A character that changes the direction of the text after it, or breaks
// its line, starts at testo[i]: U+202A..U+202E (embeddings and overrides),
// U+2066..U+2069 (isolates), U+2028 and U+2029 (line and paragraph
// separators), as UTF-8 writes them. A line that holds one may show other
// text than it holds.
inline bool EUnCambioDiDirezione(std::string_view testo, std::size_t i) {
    if (i + 2 >= testo.size() || static_cast<unsigned char>(testo[i]) != 0xE2) return false;
    const auto b = static_cast<unsigned char>(testo[i + 1]);
    const auto c = static_cast<unsigned char>(testo[i + 2]);
    return (b == 0x80 && c >= 0xA8 && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
}

// `testo` as a screen may show it: each control byte, each C1 control, each
// character that changes the text's direction or breaks its line, and each
// byte of no valid UTF-8 character becomes one "?", so that no stored or
// typed text can drive the terminal or make a line show what it does not
// hold; a tab stays a tab when `tab`.
std::string Visibile(std::string_view testo, bool tab = true);
// The same, appended to `visibile`.
void AggiungiVisibile(std::string& visibile, std::string_view testo, bool tab = true);

// The start of `testo`, at most `massimo` bytes, never cut inside a UTF-8
// character.
std::string_view InizioUtf8(std::string_view testo, std::size_t massimo);

// A combining accent (U+0300 to U+036F), which goes on the letter before it,
// starts at testo[i], as UTF-8 writes it.
inline bool EUnAccentoCombinante(std::string_view testo, std::size_t i) {
    if (i + 1 >= testo.size()) return false;
    const auto a = static_cast<unsigned char>(testo[i]);
    const auto b = static_cast<unsigned char>(testo[i + 1]);
    return (a == 0xCC && b >= 0x80 && b <= 0xBF) || (a == 0xCD && b >= 0x80 && b <= 0xAF);
}

// How many columns `testo` takes on a screen: each UTF-8 character one, a
// combining accent none (a byte of no character counted as one, as
// Visibile() shows it).
std::size_t Caratteri(std::string_view testo);

// `testo` as a search compares it: ASCII letters in lower case, the Latin
// letters with an accent (à, è, é, ì, ò, ù, ç, ñ... and their capitals) as
// their plain letter, combining accents (U+0300 to U+036F) left out; every
// other byte as it is. "Cantù", "CANTU" and "Cantu\u0300" all give "cantu".
std::string Piegato(std::string_view testo);

// "1 dipendente", "3 dipendenti": `n` and the word that goes with it.
std::string Quantita(long n, std::string_view uno, std::string_view piu);

// ---- numbers ----

enum class Conversione { Ok, NessunaCifra, FuoriIntervallo };

// An optional sign and decimal digits at the start of `testo` (no blanks
// skipped). `usati` receives the characters taken.
Conversione ConvertiIntero(std::string_view testo, std::int32_t& valore, std::size_t& usati);

// Digits with an optional sign, an optional "." with decimals and an optional
// exponent, at the start of `testo`; "nan", "inf" and hexadecimal forms are not
// numbers. Converted straight to single precision, correctly rounded.
Conversione ConvertiDecimale(std::string_view testo, float& valore, std::size_t& usati);
