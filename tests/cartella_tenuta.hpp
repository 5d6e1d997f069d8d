#pragma once
// The working folder held as a change holds it (through a file of its own,
// "segnaposto.txt"), for the tests of the platform's calls on a folder.

#include <gtest/gtest.h>

#include "piattaforma.hpp"
#include "supporto.hpp"

class CartellaTenuta {
  public:
    CartellaTenuta() {
        ScriviFile("segnaposto.txt", "");
        piattaforma::Identita id;
        EXPECT_EQ(piattaforma::Sistema().Risolvi("segnaposto.txt", posto_, id, true),
                  piattaforma::Risoluzione::Ok);
    }
    ~CartellaTenuta() {
        if (posto_.cartella != piattaforma::NESSUN_FILE) {
            piattaforma::Sistema().Chiudi(posto_.cartella);
        }
    }
    CartellaTenuta(const CartellaTenuta&) = delete;
    CartellaTenuta& operator=(const CartellaTenuta&) = delete;
    piattaforma::Descrittore fd() const { return posto_.cartella; }

  private:
    piattaforma::Posto posto_;
};
