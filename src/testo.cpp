#include "testo.hpp"

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::size_t Cifre(std::string_view testo, std::size_t da) {
    std::size_t i = da;
    while (i < testo.size() && EUnaCifra(testo[i])) ++i;
    return i - da;
}

}  // namespace

bool SoloCifre(std::string_view testo) {
    return !testo.empty() && Cifre(testo, 0) == testo.size();
}

std::string_view SenzaSpaziIniziali(std::string_view testo) {
    std::size_t i = 0;
    while (i < testo.size() && EUnoSpazio(testo[i])) ++i;
    return testo.substr(i);
}

// ---- text as a screen gets it ----

bool SoloAsciiStampabile(std::string_view testo) {
    constexpr std::uint64_t UNI = 0x0101010101010101, ALTI = 0x8080808080808080;
    std::size_t i = 0;
    for (; i + 8 <= testo.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, testo.data() + i, 8);
        // A byte of w at 0x80 or above, below 0x20 (its subtraction borrows
        // into the top bit of a byte that had it clear) or at 0x7F (zero
        // after the xor): in each case some top bit stays set.
        const std::uint64_t sotto = (w - 0x20 * UNI) & ~w;
        const std::uint64_t x = w ^ (0x7F * UNI);
        const std::uint64_t del = (x - UNI) & ~x;
        if ((w | sotto | del) & ALTI) return false;
    }
    for (; i < testo.size(); ++i) {
        if (static_cast<unsigned char>(testo[i] - 0x20) >= 0x5F) return false;
    }
    return true;
}

std::size_t LunghezzaUtf8(std::string_view testo, std::size_t i) {
    const auto byte = [&](std::size_t k) {
        return k < testo.size() ? static_cast<unsigned char>(testo[k]) : 0u;
    };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    // The lead byte tells the length and the range of the second byte, so
    // that no overlong form, surrogate or value past U+10FFFF passes.
    std::size_t lunghezza;
    unsigned minimo = 0x80, massimo = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        lunghezza = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        lunghezza = 3;
        if (c == 0xE0) minimo = 0xA0;
        if (c == 0xED) massimo = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        lunghezza = 4;
        if (c == 0xF0) minimo = 0x90;
        if (c == 0xF4) massimo = 0x8F;
    } else {
        return 0;
    }
    if (byte(i + 1) < minimo || byte(i + 1) > massimo) return 0;
    for (std::size_t k = 2; k < lunghezza; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    return lunghezza;
}

void AggiungiVisibile(std::string& visibile, std::string_view testo, bool tab) {
    if (SoloAsciiStampabile(testo)) {
        visibile += testo;
        return;
    }
    for (std::size_t i = 0; i < testo.size();) {
        const std::size_t n = LunghezzaUtf8(testo, i);
        const bool controllo = n == 1 ? EUnControllo(testo[i]) && !(tab && testo[i] == '\t')
                                      : n == 0 || EUnControlloC1(testo, i) ||
                                            (n == 3 && EUnCambioDiDirezione(testo, i));
        if (controllo) {
            visibile += '?';
        } else {
            visibile.append(testo, i, n);
        }
        i += n == 0 ? 1 : n;
    }
}

std::string Visibile(std::string_view testo, bool tab) {
    std::string visibile;
    visibile.reserve(testo.size());
    AggiungiVisibile(visibile, testo, tab);
    return visibile;
}

std::string_view InizioUtf8(std::string_view testo, std::size_t massimo) {
    if (testo.size() <= massimo) return testo;
    // Back from the cut over the continuation bytes of the character it
    // falls in, at most three; bytes that are no character are cut anywhere.
    std::size_t fine = massimo;
    const auto seguito = [&](std::size_t i) {
        return (static_cast<unsigned char>(testo[i]) & 0xC0) == 0x80;
    };
    while (fine > 0 && seguito(fine) && massimo - fine < 3) --fine;
    const unsigned char primo = static_cast<unsigned char>(testo[fine]);
    // A character that ends before the cut is whole: what follows it is no
    // part of it.
    const std::size_t lunghezza = primo >= 0xF0 ? 4 : primo >= 0xE0 ? 3 : 2;
    const bool spezzato = primo >= 0xC0 && fine + lunghezza > massimo;
    return testo.substr(0, fine < massimo && spezzato ? fine : massimo);
}

std::size_t Caratteri(std::string_view testo) {
    if (SoloAsciiStampabile(testo)) return testo.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < testo.size();) {
        const std::size_t l = LunghezzaUtf8(testo, i);
        if (!EUnAccentoCombinante(testo, i)) ++n;
        i += l == 0 ? 1 : l;
    }
    return n;
}

namespace {

// The plain letter of a Latin-1 letter U+00C0 to U+00FF, or 0 for none.
char LetteraSemplice(unsigned punto) {
    // One letter for each code point from U+00C0: capitals, then small ones.
    static constexpr char LETTERE[] =
        "aaaaaa\0ceeeeiiii"     // U+00C0..U+00CF: ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏ
        "\0nooooo\0ouuuuy\0\0"  // U+00D0..U+00DF: ÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞß
        "aaaaaa\0ceeeeiiii"     // U+00E0..U+00EF: àáâãäåæçèéêëìíîï
        "\0nooooo\0ouuuuy\0y";  // U+00F0..U+00FF: ðñòóôõö÷øùúûüýþÿ
    static_assert(sizeof LETTERE == 64 + 1, "a letter for each code point");
    return punto >= 0xC0 && punto <= 0xFF ? LETTERE[punto - 0xC0] : 0;
}

}  // namespace

std::string Piegato(std::string_view testo) {
    std::string piegato;
    piegato.reserve(testo.size());
    for (std::size_t i = 0; i < testo.size();) {
        const auto b = static_cast<unsigned char>(testo[i]);
        const std::size_t l = LunghezzaUtf8(testo, i);
        if (EUnAccentoCombinante(testo, i)) {
            i += 2;
            continue;
        }
        if (l == 2) {
            const unsigned punto =
                ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(testo[i + 1]) & 0x3Fu);
            if (const char c = LetteraSemplice(punto)) {
                piegato += c;
                i += 2;
                continue;
            }
        }
        if (l == 1 && b >= 'A' && b <= 'Z') {
            piegato += static_cast<char>(b - 'A' + 'a');
        } else {
            piegato.append(testo.substr(i, l == 0 ? 1 : l));
        }
        i += l == 0 ? 1 : l;
    }
    return piegato;
}

std::string Quantita(long n, std::string_view uno, std::string_view piu) {
    return std::to_string(n) + " " + std::string(n == 1 ? uno : piu);
}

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
    const std::size_t fine_mantissa = i;
    if (i < testo.size() && (testo[i] == 'e' || testo[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < testo.size() && (testo[j] == '-' || testo[j] == '+')) ++j;
        const std::size_t esponente = Cifre(testo, j);
        if (esponente > 0) i = j + esponente;
    }
    usati = i;
    const bool negativo = testo[0] == '-';
    // At most 7 digits and no exponent (every salary the program writes):
    // the digits as an integer below 2^24 and the power of ten they are
    // divided by are both floats exactly, so one float division is the
    // correctly rounded result, the C library's own.
    if (cifre <= 7 && i == fine_mantissa) {
        static constexpr float POTENZE[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
        std::int32_t intero = 0;
        std::size_t decimali = 0;
        bool dopo_il_punto = false;
        for (std::size_t j = inizio_mantissa; j < i; ++j) {
            if (testo[j] == '.') {
                dopo_il_punto = true;
                continue;
            }
            intero = intero * 10 + (testo[j] - '0');
            decimali += dopo_il_punto;
        }
        const float assoluto = static_cast<float>(intero) / POTENZE[decimali];
        valore = negativo ? -assoluto : assoluto;
        return Conversione::Ok;
    }
    // Else the C library's conversion, correctly rounded, of the digits
    // checked above (the program never changes the C locale, so "." is the
    // point). It needs a terminated copy; the sign is applied afterwards.
    const std::string cifre_e_punto(testo.substr(inizio_mantissa, i - inizio_mantissa));
    errno = 0;
    char* fine = nullptr;
    const float assoluto = std::strtof(cifre_e_punto.c_str(), &fine);
    // Beyond the largest float, or too small to be anything but zero; a
    // subnormal result, which also sets ERANGE, is still a number.
    const bool fuori = errno == ERANGE && (std::isinf(assoluto) || assoluto == 0);
    if (fuori || fine != cifre_e_punto.c_str() + cifre_e_punto.size()) {
        return Conversione::FuoriIntervallo;
    }
    valore = negativo ? -assoluto : assoluto;
    return Conversione::Ok;
}
