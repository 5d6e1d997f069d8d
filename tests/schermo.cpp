/*
 * Applies a terminal program's output to a grid of cells, so that a test can look at the text on
 * the screen instead of the raw bytes. Aggiungi is a state machine fed byte by byte: characters go
 * to the cell under the cursor, while control sequences are collected and passed to Sequenza,
 * which moves the cursor or clears cells. The parsing state, the cursor and a half-received UTF-8
 * character last between calls, so the output may be cut at any byte. Testo reads the grid back
 * without changing it.
 */
#include "schermo.hpp"

#include <algorithm>
#include <cstdlib>

Schermo::Schermo(int righe, int colonne)
    : righe_(righe), colonne_(colonne), celle_(righe, std::vector<std::string>(colonne, " ")) {}

// Takes the whole output so far and applies only what is new: with presi_ at 100 and 130 bytes
// given, the last 30.
void Schermo::Aggiorna(const std::string& uscita) {
    if (uscita.size() < presi_) presi_ = 0;  // another output: from its start
    Aggiungi(std::string_view(uscita).substr(presi_));
    presi_ = uscita.size();
}

void Schermo::Aggiungi(std::string_view byte) {
    for (const char c : byte) {
        const auto b = static_cast<unsigned char>(c);
        switch (stato_) {
            case Stato::Esc:
                if (c == '[') {
                    stato_ = Stato::Csi;
                    sequenza_.clear();
                } else if (c == ']') {
                    stato_ = Stato::Osc;
                } else {
                    stato_ = Stato::Testo;  // a two-byte sequence: passed over
                }
                continue;
            case Stato::Csi:
                // A byte from 0x40 to 0x7e ends the sequence and the earlier ones are its
                // parameters: in ESC [ 31 m, "31" is collected and 'm' is the final byte.
                if (b >= 0x40 && b <= 0x7e) {
                    stato_ = Stato::Testo;
                    Sequenza(c, sequenza_);
                } else {
                    sequenza_ += c;
                }
                continue;
            case Stato::Osc:
                if (c == '\a') stato_ = Stato::Testo;
                if (c == '\x1b') stato_ = Stato::OscEsc;
                continue;
            case Stato::OscEsc:
                // ESC and a backslash end the string, as BEL does; after any other byte the
                // skipping goes on.
                stato_ = c == '\\' ? Stato::Testo : Stato::Osc;
                continue;
            case Stato::Testo:
                break;
        }
        // A cell holds a whole character, so columns count characters and not bytes. The first
        // byte gives the length: 0xC3 means 2 bytes, 0xE2 means 3, 0xF0 means 4.
        if (!utf8_.empty() && (b & 0xC0) == 0x80) {
            utf8_ += c;
            const auto primo = static_cast<unsigned char>(utf8_[0]);
            const std::size_t lunghezza = primo >= 0xF0 ? 4 : primo >= 0xE0 ? 3 : 2;
            if (utf8_.size() == lunghezza) {
                Carattere(utf8_);
                utf8_.clear();
            }
            continue;
        }
        // A character cut short by a byte that does not continue it is dropped.
        utf8_.clear();
        if (b >= 0xC0) {
            utf8_ = c;
        } else if (c == '\x1b') {
            stato_ = Stato::Esc;
        } else if (c == '\r') {
            colonna_ = 0;
        } else if (c == '\n') {
            // Moves down only; the column changes with '\r'.
            ACapo();
        } else if (c == '\b') {
            colonna_ = std::max(0, colonna_ - 1);
        } else if (c == '\t') {
            // Tab stops are 8 columns apart: from column 3 to 8, from 8 to 16, but not past the
            // last column.
            colonna_ = std::min(colonne_ - 1, (colonna_ / 8 + 1) * 8);
        } else if (b >= 0x20 && b != 0x7f) {
            Carattere(std::string(1, c));
        }
    }
}

void Schermo::Carattere(const std::string& c) {
    // After the last cell of a row colonna_ equals colonne_. Wrapping waits for the next
    // character, so a row filled exactly does not scroll the screen.
    if (colonna_ >= colonne_) {  // past the right margin: on the next line
        colonna_ = 0;
        ACapo();
    }
    celle_[riga_][colonna_++] = c;
}

void Schermo::ACapo() {
    if (riga_ + 1 < righe_) {
        ++riga_;
        return;
    }
    // On the last row the top one is dropped and a blank one added below; riga_ stays, and the
    // grid keeps its height.
    celle_.erase(celle_.begin());
    celle_.emplace_back(colonne_, " ");
}

// Clears from da up to but not including a, both held within the row; riga must already be valid.
void Schermo::Cancella(int riga, int da, int a) {
    for (int c = std::max(0, da); c < std::min(a, colonne_); ++c) celle_[riga][c] = " ";
}

void Schermo::Sequenza(char finale, const std::string& parametri) {
    if (!parametri.empty() && (parametri[0] == '?' || parametri[0] == '>')) return;  // modes
    std::vector<int> n;
    std::size_t da = 0;
    while (da <= parametri.size()) {
        // Without a further ';' the field runs to the end. "5;" gives 5 and 0, and empty
        // parameters give a single 0.
        const std::size_t fino = std::min(parametri.find(';', da), parametri.size());
        n.push_back(std::atoi(parametri.substr(da, fino - da).c_str()));
        da = fino + 1;
    }
    // A missing or zero parameter takes the default: ";5" with 'H' means row 1, column 5, stored
    // as 0 and 4.
    const auto p = [&](std::size_t i, int predefinito) {
        return i < n.size() && n[i] > 0 ? n[i] : predefinito;
    };
    const auto entro = [](int v, int massimo) { return std::max(0, std::min(v, massimo - 1)); };
    switch (finale) {
        case 'H':
        case 'f':
            riga_ = entro(p(0, 1) - 1, righe_);
            colonna_ = entro(p(1, 1) - 1, colonne_);
            break;
        case 'A':
            riga_ = entro(riga_ - p(0, 1), righe_);
            break;
        case 'B':
            riga_ = entro(riga_ + p(0, 1), righe_);
            break;
        case 'C':
            colonna_ = entro(colonna_ + p(0, 1), colonne_);
            break;
        case 'D':
            colonna_ = entro(colonna_ - p(0, 1), colonne_);
            break;
        case 'G':
            colonna_ = entro(p(0, 1) - 1, colonne_);
            break;
        case 'd':
            riga_ = entro(p(0, 1) - 1, righe_);
            break;
        case 'J': {
            // Read without p, because here 0 is a mode of its own: from the cursor to the end.
            const int modo = n.empty() ? 0 : n[0];
            if (modo == 0) {
                Cancella(riga_, colonna_, colonne_);
                for (int r = riga_ + 1; r < righe_; ++r) Cancella(r, 0, colonne_);
            } else if (modo == 1) {
                for (int r = 0; r < riga_; ++r) Cancella(r, 0, colonne_);
                Cancella(riga_, 0, colonna_ + 1);
            } else {
                for (int r = 0; r < righe_; ++r) Cancella(r, 0, colonne_);
            }
            break;
        }
        case 'K': {
            const int modo = n.empty() ? 0 : n[0];
            if (modo == 0) Cancella(riga_, colonna_, colonne_);
            if (modo == 1) Cancella(riga_, 0, colonna_ + 1);
            if (modo == 2) Cancella(riga_, 0, colonne_);
            break;
        }
        case 'X':
            Cancella(riga_, colonna_, colonna_ + p(0, 1));
            break;
        default:
            break;  // colours and the rest: nothing on the screen
    }
}

std::string Schermo::Testo() const {
    std::vector<std::string> righe;
    for (const auto& riga : celle_) {
        std::string testo;
        for (const std::string& c : riga) testo += c;
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        testo.erase(testo.find_last_not_of(' ') + 1);
        righe.push_back(testo);
    }
    while (!righe.empty() && righe.back().empty()) righe.pop_back();
    std::string testo;
    for (const std::string& r : righe) testo += r + "\n";
    return testo;
}

// Rows are joined by newlines without their trailing blanks, so text that wraps onto a second row
// matches only with the newline in it.
bool Schermo::Contiene(std::string_view testo) const {
    return Testo().find(testo) != std::string::npos;
}
