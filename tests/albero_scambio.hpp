#pragma once
// The tree of the tests of a folder swapped on the register's way, under
// `base`: root changes its register through its own link
// radice/dipendenti.txt -> ../comune/D/registro.txt, where comune and D are
// ALTRO's, who may therefore rename D; riservato is a folder only root may
// enter, holding root's own registro.txt (mode 0600), where a swap would
// send the change. POSIX, as root.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "supporto.hpp"

// The user who may rename the folders of the way.
constexpr uid_t ALTRO = 65534;

// Makes the tree, `registro` the register's bytes and `segreto` those of
// root's file; a failure is fatal (ASSERT_NO_FATAL_FAILURE around it).
inline void PreparaAlbero(const std::string& base, const std::string& registro,
                          const std::string& segreto) {
    ASSERT_EQ(mkdir((base + "/comune").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/comune/D").c_str(), 0755), 0);
    ScriviFile(base + "/comune/D/registro.txt", registro);
    for (const char* p : {"/comune", "/comune/D", "/comune/D/registro.txt"}) {
        ASSERT_EQ(chown((base + p).c_str(), ALTRO, ALTRO), 0);
    }
    ASSERT_EQ(mkdir((base + "/riservato").c_str(), 0700), 0);
    ScriviFile(base + "/riservato/registro.txt", segreto);
    ASSERT_EQ(chmod((base + "/riservato/registro.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((base + "/radice").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../comune/D/registro.txt", (base + "/radice/dipendenti.txt").c_str()), 0);
}
