#pragma once
// What the fuzz targets share: a check that stops the run where it fails,
// and a file that is not there, whose bytes are the data.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "piattaforma.hpp"

inline void Verifica(bool vero, const char* che) {
    if (vero) return;
    std::fprintf(stderr, "broken: %s\n", che);
    std::abort();
}

// The data served by the reads of a file: with `a_pezzi`, reads of 1 to 64
// bytes driven by the data, so that lines and rows fall across reads; else
// as many bytes as asked. Opening it starts it again.
struct FileInMemoria : piattaforma::ChiamateDiSistema {
    std::string_view dati;
    std::size_t letto = 0;
    bool a_pezzi = true;

    piattaforma::Descrittore ApriLettura(const char*, piattaforma::Identita&) override {
        letto = 0;
        return 3;
    }
    long Leggi(piattaforma::Descrittore, char* buf, std::size_t n) override {
        std::size_t quanti = std::min(n, dati.size() - letto);
        if (a_pezzi && quanti > 0) {
            quanti = std::min<std::size_t>(quanti, 1 + static_cast<unsigned char>(dati[letto]) % 64);
        }
        std::memcpy(buf, dati.data() + letto, quanti);
        letto += quanti;
        return static_cast<long>(quanti);
    }
    int Chiudi(piattaforma::Descrittore) override { return 0; }
};
