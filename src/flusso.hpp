#pragma once
// Flusso, where the program's text goes: standard output, standard error, or a
// test's transcript. Text is added with <<, integers in decimal; Svuota()
// hands over what is held:
//     out << "\tCodice:\t\t" << d.Codice << "\n";
//     if (int err = out.Svuota()) ...   // the errno of the first failure
// A failure sticks: what is added after it is dropped, and Svuota() keeps
// returning its errno. FlussoABlocchi is the one the platform writes with.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

class Flusso {
  public:
    virtual ~Flusso() = default;
    virtual void Scrivi(std::string_view testo) = 0;
    // 0 when everything added so far has been written; else the errno of the
    // first failure.
    virtual int Svuota() = 0;

    Flusso& operator<<(std::string_view testo) {
        Scrivi(testo);
        return *this;
    }
    Flusso& operator<<(const char* testo) { return *this << std::string_view(testo); }
    Flusso& operator<<(char c) { return *this << std::string_view(&c, 1); }
    template <typename Intero,
              std::enable_if_t<std::is_integral_v<Intero> && !std::is_same_v<Intero, char> &&
                                   !std::is_same_v<Intero, bool>,
                               int> = 0>
    Flusso& operator<<(Intero n) {
        char cifre[24];
        const auto fine = std::to_chars(cifre, cifre + sizeof cifre, n).ptr;
        return *this << std::string_view(cifre, static_cast<std::size_t>(fine - cifre));
    }
};

// Text held in a block and handed to descriptor `fd` through `scrivi` (the
// platform's write: the bytes written, or -1 and errno) when the block fills
// and on Svuota().
class FlussoABlocchi final : public Flusso {
  public:
    using Scrittura = long (*)(int fd, const char* dati, std::size_t n);
    FlussoABlocchi(Scrittura scrivi, int fd) : scrivi_(scrivi), fd_(fd) {}

    void Scrivi(std::string_view testo) override {
        while (!testo.empty() && errore_ == 0) {
            const std::size_t n = std::min(testo.size(), buf_.size() - usati_);
            std::memcpy(buf_.data() + usati_, testo.data(), n);
            usati_ += n;
            testo.remove_prefix(n);
            if (usati_ == buf_.size()) Svuota();
        }
    }

    // A short write goes on with the rest; an interrupted one is made again.
    int Svuota() override {
        const char* dati = buf_.data();
        while (usati_ > 0 && errore_ == 0) {
            const long n = scrivi_(fd_, dati, usati_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                errore_ = n < 0 && errno != 0 ? errno : EIO;
                break;
            }
            dati += n;
            usati_ -= static_cast<std::size_t>(n);
        }
        usati_ = 0;  // after a failure, nothing more is written
        return errore_;
    }

  private:
    Scrittura scrivi_;
    int fd_;
    std::array<char, 8192> buf_;
    std::size_t usati_ = 0;
    int errore_ = 0;
};
