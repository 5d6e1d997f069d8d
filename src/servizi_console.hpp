#pragma once
// What the platform gives the console dialogue: typed input, key presses and
// the screen. The platform implements it (piattaforma::ServiziDelSistema()),
// a test fakes it; the console (console.hpp) runs on it.

#include <cstddef>

#include "flusso.hpp"

// What the platform gives the console.
class ServiziConsole {
  public:
    virtual ~ServiziConsole() = default;
    // True when typed input comes from an interactive terminal.
    virtual bool InputInterattivo() const = 0;
    // Blocking read of typed input: the bytes read, 0 at the end of input,
    // -1 and errno when it cannot be read. On a terminal one call returns at
    // most one line.
    virtual long LeggiInput(char* buf, std::size_t n) = 0;
    // Terminal only: one key press, not echoed, Enter not needed. 1 for a
    // key, 0 when input has ended, -1 and errno when it cannot be read.
    virtual int LeggiTasto() = 0;
    // Empties the screen when `out` goes to one; writes nothing otherwise.
    virtual void PulisciSchermo(Flusso& out) = 0;
    // True when the output goes to an interactive terminal.
    virtual bool OutputInterattivo() const = 0;
};
