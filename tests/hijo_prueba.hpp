#pragma once
// A copy of the test program (zunvela_proceso_prueba) run by a test, its standard output on a pipe. POSIX.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zunvela::pruebas {

// A copy of the test program, its standard output on a pipe. `orden`: how it is run (another copy of it,
// under another system account).
class Hijo {
public:
    explicit Hijo(const std::vector<std::string>& argumentos,
                  const std::vector<std::string>& orden = {ZUNVELA_PROCESO_PRUEBA}) {
        int tubo[2];
        if (::pipe2(tubo, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t acciones;
        posix_spawn_file_actions_init(&acciones);
        posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
        std::vector<std::string> args = orden;
        args.insert(args.end(), argumentos.begin(), argumentos.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int r = posix_spawn(&pid_, args[0].c_str(), &acciones, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&acciones);
        ::close(tubo[1]);
        if (r != 0) {
            ::close(tubo[0]);
            throw std::runtime_error("posix_spawn: " + std::to_string(r));
        }
        fd_ = tubo[0];
    }
    ~Hijo() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            esperar();
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    Hijo(const Hijo&) = delete;
    Hijo& operator=(const Hijo&) = delete;

    // Reads what is there within `plazo`; false once the pipe is closed.
    bool leer(std::chrono::milliseconds plazo) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout also returns true: silence is not the end of the output.
        if (::poll(&p, 1, static_cast<int>(plazo.count())) <= 0)
            return true;
        char trozo[4096];
        const ssize_t n = ::read(fd_, trozo, sizeof trozo);
        if (n <= 0)
            return false;
        salida_.append(trozo, static_cast<std::size_t>(n));
        return true;
    }
    void leer_hasta_el_final() {
        while (leer(std::chrono::milliseconds(1000))) {
        }
    }
    std::size_t lineas() const {
        return static_cast<std::size_t>(std::count(salida_.begin(), salida_.end(), '\n'));
    }
    void matar() { ::kill(pid_, SIGKILL); }
    // The exit status, as waitpid gives it.
    int esperar() {
        int estado = 0;
        while (::waitpid(pid_, &estado, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the pid may be reused; -1 stops the destructor from signalling it.
        pid_ = -1;
        return estado;
    }
    // One acknowledgement per line, split into words; a failure keeps its message whole.
    std::vector<std::vector<std::string>> acuses() const {
        std::vector<std::vector<std::string>> r;
        std::istringstream in(salida_);
        for (std::string linea; std::getline(in, linea);) {
            const std::size_t espacio = linea.find(' ');
            std::vector<std::string> p{linea.substr(0, espacio)};
            const std::string resto = espacio == std::string::npos ? "" : linea.substr(espacio + 1);
            // "nueva 7 a-0" gives {"nueva", "7", "a-0"}, but "fallo no existe" gives {"fallo", "no
            // existe"}.
            if (p[0] == "fallo") {
                p.push_back(resto);
            } else {
                std::istringstream palabras(resto);
                for (std::string w; palabras >> w;)
                    p.push_back(w);
            }
            r.push_back(std::move(p));
        }
        return r;
    }
    const std::string& salida() const { return salida_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string salida_;
};

} // namespace zunvela::pruebas
