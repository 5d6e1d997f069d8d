#pragma once
// The pairs of changes two copies make at once, on one register: in one
// folder (test_due_copie) and on two mounts of a shared volume (test_condivisa).

#include <string>
#include <vector>

#include "supporto.hpp"
#include "testi.hpp"

namespace coppie {

inline const std::string R100 = "100|Rossi|Mario|1000.00|6";
inline const std::string R150 = "150|Neri|Luca|950.00|7";
inline const std::string R200 = "200|Bianchi|Anna|1200.00|9";
inline const std::string R250 = "250|Verdi|Paola|900.00|8";
inline const std::string R300 = "300|Gialli|Rosa|1100.00|6";

// The whole script of an insert, from the menu to the end.
inline std::string Inserimento(const std::string& codice, const std::string& campi) {
    return "1\n" + codice + "\n" + campi + "x\n0\nx\n";
}

struct Coppia {
    const char* nome;
    std::string prima;
    std::string input_a, successo_a;
    std::string input_b, successo_b;
    std::string dopo;            // both changes, as one after the other gives them
    std::string solo_a, solo_b;  // the change of a alone, of b alone
};

inline std::vector<Coppia> Coppie() {
    using testi::Aggiornato, testi::Cancellato, testi::Inserito;
    return {Coppia{"insert_and_insert", Registro({R100, R200}),
                   Inserimento("150", "Neri\nLuca\n950\n7\n"), Inserito(150),
                   Inserimento("250", "Verdi\nPaola\n900\n8\n"), Inserito(250),
                   Registro({R100, R150, R200, R250}), Registro({R100, R150, R200}),
                   Registro({R100, R200, R250})},
            Coppia{"insert_and_delete", Registro({R100, R200, R300}),
                   Inserimento("150", "Neri\nLuca\n950\n7\n"), Inserito(150), "3\n300\nx\n0\nx\n",
                   Cancellato(300), Registro({R100, R150, R200}),
                   Registro({R100, R150, R200, R300}), Registro({R100, R200})},
            Coppia{"update_and_update", Registro({R100, R200, R300}),
                   "2\n100\nRossi\nMarco\n1050\n7\nx\n0\nx\n", Aggiornato(100),
                   "2\n300\nVerdi\nPaola\n900\n8\nx\n0\nx\n", Aggiornato(300),
                   Registro({"100|Rossi|Marco|1050.00|7", R200, "300|Verdi|Paola|900.00|8"}),
                   Registro({"100|Rossi|Marco|1050.00|7", R200, R300}),
                   Registro({R100, R200, "300|Verdi|Paola|900.00|8"})}};
}

}  // namespace coppie
