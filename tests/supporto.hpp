#pragma once
// Helpers shared by the tests: a temporary working folder and whole-file I/O.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

// Skips the test, with the reason, where what it needs is missing (root, a
// second user, a tool); in CI (CI set in the environment), where nothing may
// go unchecked, fails it instead.
#define SALTA_FUORI_DA_CI(perche)                           \
    do {                                                    \
        if (std::getenv("CI") != nullptr) FAIL() << perche; \
        GTEST_SKIP() << perche;                             \
    } while (0)

// The platform's line break in a text file and in what the program prints.
#ifdef _WIN32
inline const std::string A_CAPO = "\r\n";
#else
inline const std::string A_CAPO = "\n";
#endif

// A new empty folder, made the working directory for the object's lifetime;
// removed with all it holds afterwards.
class CartellaTemporanea {
  public:
    CartellaTemporanea();
    ~CartellaTemporanea();
    CartellaTemporanea(const CartellaTemporanea&) = delete;
    CartellaTemporanea& operator=(const CartellaTemporanea&) = delete;
    const std::string& Percorso() const { return percorso_; }
    // `nome` inside the folder.
    std::string operator/(const std::string& nome) const { return percorso_ + "/" + nome; }

  private:
    std::string percorso_;
    std::string precedente_;
};

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> LeggiFile(const std::string& percorso);
void ScriviFile(const std::string& percorso, const std::string& contenuto);
bool Esiste(const std::string& percorso);  // a file, folder or link (even a dangling one)

// The register lines a,b,c... joined by A_CAPO, with no line break after the last.
std::string Registro(std::initializer_list<std::string> righe);

// `testo` as the program's standard output carries it: each "\n" is A_CAPO.
std::string Uscita(const std::string& testo);
