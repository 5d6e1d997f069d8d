#pragma once
// A small model of a terminal's screen, for a program whose output paints
// it (a console under Wine moves the cursor, erases lines, redraws): the
// bytes written go in, the characters on the screen come out.
//
//     Schermo s(50, 100);
//     s.Aggiungi(uscita);          // what the terminal received so far
//     s.Contiene("Scelta:");       // on the screen now, on one line
//
// It knows what such output uses: printable UTF-8, CR, LF, BS, tab, the
// cursor moves and erases of ECMA-48 (CUP, CUU/CUD/CUF/CUB, CHA, VPA, ED, EL,
// ECH); other sequences (colours, modes, titles) are read and passed over.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Schermo {
  public:
    Schermo(int righe, int colonne);

    // Takes the bytes of `uscita` not yet taken (the whole output so far).
    void Aggiorna(const std::string& uscita);
    void Aggiungi(std::string_view byte);

    // The screen, a line a row, without the blanks that end a row and
    // without the empty rows at the bottom.
    std::string Testo() const;
    bool Contiene(std::string_view testo) const;
    int RigaCursore() const { return riga_; }
    int ColonnaCursore() const { return colonna_; }

  private:
    void Carattere(const std::string& c);
    void Sequenza(char finale, const std::string& parametri);
    void ACapo();
    void Cancella(int riga, int da, int a);  // columns da..a-1 of a row

    int righe_, colonne_;
    std::vector<std::vector<std::string>> celle_;  // one UTF-8 character a cell
    int riga_ = 0, colonna_ = 0;
    std::size_t presi_ = 0;  // bytes of the output taken by Aggiorna()
    enum class Stato { Testo, Esc, Csi, Osc, OscEsc } stato_ = Stato::Testo;
    std::string sequenza_;  // the parameters of a CSI sequence so far
    std::string utf8_;      // a character whose bytes have not all come
};
