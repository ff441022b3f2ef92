#include "store/copia.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/almacen.hpp"
#include "store/archivo_atomico.hpp"
#include "store/cerrojo.hpp"
#include "store/registros.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

constexpr const char* NO_VALIDA = "Ese archivo no es una copia válida de ZunVELA.";
constexpr std::string_view SUFIJO_TEMPORAL = ".restaurando";
// Written once every temporary is complete: from then on the restore is finished, even after a crash.
constexpr std::string_view NOMBRE_DIARIO = ".zunvela.restauracion";
constexpr std::string_view CABECERA_DIARIO = "ZunVELA restauración 1";
constexpr std::string_view PREFIJO_ANTERIORES = "antes-de-restaurar-";

// The only files a restore writes: what crear_copia puts in an archive. Whatever else an archive holds (a
// folder's own files, a lock, a journal, another tool's extras) is no data of this program.
constexpr std::array<std::string_view, 3> MIEMBROS_COPIA{"usuarios.json", "boveda.enc", "config.json"};

bool es_de_la_copia(std::string_view nombre) {
    return std::find(MIEMBROS_COPIA.begin(), MIEMBROS_COPIA.end(), nombre) != MIEMBROS_COPIA.end();
}

[[noreturn]] void no_valida() {
    throw ErrorCopia(NO_VALIDA);
}

[[noreturn]] void copia_fallida() {
    throw ErrorVisible("No se pudo crear la copia de seguridad.");
}

fs::path ruta_de(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// libzip takes UTF-8 file names on Windows and native ones elsewhere.
std::string ruta_zip(const fs::path& p) {
#ifdef _WIN32
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
#else
    return p.string();
#endif
}

struct CerrarZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, CerrarZip>;

struct LiberarFuente {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using Fuente = std::unique_ptr<zip_source_t, LiberarFuente>;

struct CerrarMiembro {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Miembro = std::unique_ptr<zip_file_t, CerrarMiembro>;

bool es_carpeta(const std::string& nombre) {
    return !nombre.empty() && (nombre.back() == '/' || nombre.back() == '\\');
}

// The whole member, or nothing: a short, long, unreadable or corrupt (CRC) member makes the archive invalid.
// Memory grows with what really comes out, never with what the archive claims.
std::string leer_miembro(zip_t* za, zip_uint64_t indice, zip_uint64_t tam) {
    Miembro f(zip_fopen_index(za, indice, 0));
    if (!f)
        no_valida();
    std::string datos;
    std::array<char, 1 << 16> trozo{};
    while (datos.size() < tam) {
        const zip_uint64_t pedir = std::min<zip_uint64_t>(trozo.size(), tam - datos.size());
        const zip_int64_t n = zip_fread(f.get(), trozo.data(), pedir);
        if (n <= 0)
            no_valida();
        datos.append(trozo.data(), static_cast<std::size_t>(n));
    }
    // The end of the data is where the checksum is tested; anything beyond the declared size is a lie.
    char mas = 0;
    if (zip_fread(f.get(), &mas, 1) != 0)
        no_valida();
    if (zip_fclose(f.release()) != 0)
        no_valida();
    return datos;
}

// What each member may weigh: a data file what the store reads it with, anything else a sane bound.
std::size_t tope_de(const std::string& miembro) {
    const std::string nombre = nombre_relativo(miembro);
    if (nombre == "boveda.enc")
        return MAX_BOVEDA;
    if (nombre == "usuarios.json")
        return MAX_USUARIOS_COPIA;
    if (nombre == "config.json")
        return MAX_CONFIG_COPIA;
    return MAX_MIEMBRO_COPIA;
}

// Names are written one per line into the restore's journal.
bool nombre_con_control(std::string_view nombre) {
    return std::any_of(nombre.begin(), nombre.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

struct Leido {
    std::string nombre;
    std::string datos;
};

// The archive's data files in memory, after checking what makes it a backup.
std::vector<Leido> leer_copia(const fs::path& origen) {
    int codigo = 0;
    Zip za(zip_open(ruta_zip(origen).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &codigo));
    if (!za)
        no_valida();
    const zip_int64_t n = zip_get_num_entries(za.get(), 0);
    if (n < 0 || static_cast<zip_uint64_t>(n) > MAX_MIEMBROS_COPIA)
        no_valida();

    // Names and sizes first, so an oversized archive is refused before anything is decompressed.
    std::vector<zip_stat_t> stats(static_cast<std::size_t>(n));
    bool usuarios = false;
    bool boveda = false;
    zip_uint64_t total = 0;
    for (zip_uint64_t i = 0; i < stats.size(); ++i) {
        zip_stat_t& st = stats[i];
        zip_stat_init(&st);
        if (zip_stat_index(za.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE) || st.name == nullptr)
            no_valida();
        if (st.size > tope_de(st.name) || nombre_con_control(st.name))
            no_valida();
        total += st.size;
        if (total > MAX_TOTAL_COPIA)
            no_valida();
        const std::string_view nombre = st.name;
        usuarios = usuarios || nombre == "usuarios.json";
        boveda = boveda || nombre == "boveda.enc";
    }
    if (!usuarios || !boveda)
        no_valida();

    std::vector<Leido> leidos;
    for (zip_uint64_t i = 0; i < stats.size(); ++i) {
        std::string nombre = stats[i].name;
        // What is never written is not even decompressed.
        if (es_carpeta(nombre) || !es_de_la_copia(nombre_relativo(nombre)))
            continue;
        leidos.push_back({std::move(nombre), leer_miembro(za.get(), i, stats[i].size)});
    }
    return leidos;
}

// What the store writes as the vault: Base64 of nonce, ciphertext and tag. Anything else would leave every
// user of the backup without a vault.
bool boveda_sellada(const std::string& blob) {
    const bool solo_base64 = std::all_of(blob.begin(), blob.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/' || c == '=' || c == '\r' || c == '\n';
    });
    if (!solo_base64)
        return false;
    try {
        return _b64d(blob).size() >= LARGO_NONCE + LARGO_TAG;
    } catch (const ErrorBase64&) {
        return false;
    }
}

bool dentro_de(const fs::path& carpeta, const fs::path& ruta) {
    const auto [fin_carpeta, fin_ruta] =
        std::mismatch(carpeta.begin(), carpeta.end(), ruta.begin(), ruta.end());
    return fin_carpeta == carpeta.end() && fin_ruta != ruta.end();
}

struct Destino {
    std::string nombre; // relative, "/"-separated
    std::string datos;
    fs::path ruta;
    fs::path temporal;
};

struct FalloEscritura {
    std::string nombre;
    int error;
};

#ifdef _WIN32

void escribir_temporal(const Destino& d) {
    std::ofstream f(d.temporal, std::ios::binary | std::ios::trunc);
    if (!f.is_open())
        throw FalloEscritura{d.nombre, errno != 0 ? errno : EACCES};
    f.write(d.datos.data(), static_cast<std::streamsize>(d.datos.size()));
    f.flush();
    f.close();
    if (f.fail())
        throw FalloEscritura{d.nombre, EIO};
}

void reemplazar(const Destino& d) {
    if (!MoveFileExW(d.temporal.c_str(), d.ruta.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FalloEscritura{d.nombre, EIO};
}

void sincronizar_carpeta(const fs::path&) {}

#else

void escribir_temporal(const Destino& d) {
    // A leftover of an earlier attempt, even a link, is replaced and never followed.
    retirar_archivo(d.temporal);
    int fd = ::open(d.temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw FalloEscritura{d.nombre, errno};
    auto fallar = [&](int e) {
        ::close(fd);
        throw FalloEscritura{d.nombre, e};
    };
    // A replaced file keeps the permissions it was given; a new one is shared as widely as its folder.
    struct stat st {};
    const bool reemplaza = ::lstat(d.ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const auto modo =
        static_cast<mode_t>(reemplaza ? (st.st_mode & 07777) : modo_archivo_nuevo(d.ruta.parent_path()));
    if (::fchmod(fd, modo) != 0)
        fallar(errno);
    const char* p = d.datos.data();
    std::size_t resto = d.datos.size();
    while (resto > 0) {
        const ssize_t n = ::write(fd, p, resto);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fallar(n < 0 ? errno : EIO);
        p += n;
        resto -= static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            fallar(errno);
    }
    if (::close(fd) != 0 && errno != EINTR)
        throw FalloEscritura{d.nombre, errno};
}

void reemplazar(const Destino& d) {
    if (const int e = renombrar(d.temporal, d.ruta); e != 0)
        throw FalloEscritura{d.nombre, e};
}

// The new names survive a crash only once their folder is synced; a folder that cannot be synced is left so.
void sincronizar_carpeta(const fs::path& carpeta) {
    const int dfd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;
    while (::fsync(dfd) != 0 && errno == EINTR) {
    }
    ::close(dfd);
}

#endif

} // namespace

std::string nombre_copia_sugerido(const std::string& fecha) {
    return "ZunVELA_backup_" + fecha + ".zip";
}

std::vector<std::string> crear_copia(const Rutas& rutas, const fs::path& destino) {
    const std::array<std::pair<std::string, fs::path>, 3> archivos{{
        {"usuarios.json", rutas.F_USUARIOS},
        {"boveda.enc", rutas.F_BOVEDA},
        {"config.json", rutas.F_CONFIG},
    }};

    std::vector<std::string> nombres;
    std::array<std::string, 3> contenidos;
    std::vector<std::size_t> presentes;
    for (std::size_t i = 0; i < archivos.size(); ++i) {
        const auto& [nombre, ruta] = archivos[i];
        std::error_code ec;
        if (fs::equivalent(destino, ruta, ec))
            throw ErrorVisible("La copia no puede guardarse sobre «" + nombre +
                               "», que es un archivo de datos.");
        if (!fs::exists(ruta, ec) && !ec)
            continue;
        // Read with the bound its restore applies: a copy that could not be restored is never made.
        contenidos[i] = leer_archivo(ruta, tope_de(nombre));
        presentes.push_back(i);
        nombres.push_back(nombre);
    }
    // libzip writes no file at all for an archive without members.
    if (nombres.empty())
        throw ErrorVisible("No se pudo crear la copia de seguridad: la carpeta de datos está vacía.");

    // Built in memory, then written the way every data file is, so an older copy at `destino` is only ever
    // replaced by a complete one.
    zip_error_t error;
    zip_error_init(&error);
    Fuente fuente(zip_source_buffer_create(nullptr, 0, 0, &error));
    zip_error_fini(&error);
    if (!fuente)
        copia_fallida();
    Zip za(zip_open_from_source(fuente.get(), ZIP_TRUNCATE, nullptr));
    if (!za)
        copia_fallida();
    // The archive now holds one reference to the buffer; `fuente` keeps its own to read the result.
    zip_source_keep(fuente.get());

    for (const std::size_t i : presentes) {
        zip_source_t* s = zip_source_buffer(za.get(), contenidos[i].data(), contenidos[i].size(), 0);
        if (!s)
            copia_fallida();
        const zip_int64_t indice = zip_file_add(za.get(), archivos[i].first.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (indice < 0) {
            zip_source_free(s);
            copia_fallida();
        }
        if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(indice), ZIP_CM_DEFLATE, 0) != 0)
            copia_fallida();
    }
    if (zip_close(za.get()) != 0)
        copia_fallida();
    za.release();

    std::string archivo;
    if (zip_source_open(fuente.get()) != 0)
        copia_fallida();
    const bool leido = [&] {
        if (zip_source_seek(fuente.get(), 0, SEEK_END) != 0)
            return false;
        const zip_int64_t tam = zip_source_tell(fuente.get());
        if (tam <= 0 || zip_source_seek(fuente.get(), 0, SEEK_SET) != 0)
            return false;
        archivo.resize(static_cast<std::size_t>(tam));
        return zip_source_read(fuente.get(), archivo.data(), archivo.size()) == tam;
    }();
    zip_source_close(fuente.get());
    if (!leido)
        copia_fallida();

    // A backup holds every hash and wrapped key: it is its owner's alone, wherever it is put.
    escribir_atomico(destino, archivo, Alcance::privado);
    return nombres;
}

std::string nombre_relativo(const std::string& miembro) {
    std::string s = miembro;
    std::replace(s.begin(), s.end(), '\\', '/');
    // Drive letters and leading separators, in any order and however many ("/C:/", "C:D:x").
    std::size_t inicio = 0;
    for (;;) {
        if (inicio < s.size() && s[inicio] == '/') {
            ++inicio;
        } else if (inicio + 1 < s.size() && s[inicio + 1] == ':' &&
                   ((s[inicio] >= 'A' && s[inicio] <= 'Z') || (s[inicio] >= 'a' && s[inicio] <= 'z'))) {
            inicio += 2;
        } else {
            break;
        }
    }
    std::string r;
    for (std::size_t i = inicio; i <= s.size();) {
        const std::size_t fin = std::min(s.find('/', i), s.size());
        const std::string_view parte(s.data() + i, fin - i);
        if (!parte.empty() && parte != "." && parte != "..") {
            if (!r.empty())
                r += '/';
            r += parte;
        }
        i = fin + 1;
    }
    return r;
}

namespace {

void paso_hecho(int& paso) {
    ++paso;
    if (tras_paso_restauracion)
        tras_paso_restauracion(paso);
}

bool existe(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path temporal_de(fs::path p) {
    p += std::string(SUFIJO_TEMPORAL);
    return p;
}

// Temporaries of a restore that never reached its journal, in the data folder itself.
std::vector<fs::path> temporales_sueltos(const fs::path& datos) {
    std::vector<fs::path> r;
    std::error_code ec;
    for (auto it = fs::directory_iterator(datos, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string nombre = it->path().filename().string();
        if (nombre.ends_with(SUFIJO_TEMPORAL) && nombre.size() > SUFIJO_TEMPORAL.size())
            r.push_back(it->path());
    }
    return r;
}

// A temporary file, or the folder of earlier files with what it holds so far.
void retirar_temporal(const fs::path& t) {
    std::error_code ec;
    if (t.filename().string().starts_with(PREFIJO_ANTERIORES) && fs::is_directory(fs::symlink_status(t, ec)))
        fs::remove_all(t, ec);
    else
        fs::remove(t, ec);
}

bool hay_restauracion_pendiente(const fs::path& datos) {
    return existe(datos / NOMBRE_DIARIO) || !temporales_sueltos(datos).empty();
}

std::string texto_diario(const std::vector<const Destino*>& renombres) {
    std::string t(CABECERA_DIARIO);
    t += '\n';
    for (const Destino* d : renombres)
        t += d->nombre + '\n';
    return t;
}

// With the journal: every temporary still there is renamed over its file. Without: the temporaries of a
// restore that never got that far are dropped and the data stays as it was, with no trace of the attempt.
// Under the folder lock.
void completar_bajo_cerrojo(const fs::path& datos) {
    const fs::path diario = datos / NOMBRE_DIARIO;
    std::error_code ec;
    // A journal cut short while it was written committed nothing.
    fs::remove(fs::path(diario) += ".tmp", ec);
    if (!existe(diario)) {
        for (const fs::path& t : temporales_sueltos(datos))
            retirar_temporal(t);
        return;
    }
    const std::string texto = leer_archivo(diario, MAX_USUARIOS_COPIA);
    std::vector<std::string> nombres;
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t fin = std::min(texto.find('\n', i), texto.size());
        nombres.emplace_back(texto, i, fin - i);
        i = fin + 1;
    }
    // A journal only exists complete (it is written atomically); one that is not ours is left for a person.
    if (nombres.empty() || nombres.front() != CABECERA_DIARIO)
        throw ErrorArchivo("No se pudo completar la restauración: «" + std::string(NOMBRE_DIARIO) +
                           "» no es un diario de restauración.");
    std::vector<fs::path> carpetas{datos};
    for (std::size_t i = 1; i < nombres.size(); ++i) {
        const std::string& nombre = nombres[i];
        if (nombre.empty() || nombre_relativo(nombre) != nombre)
            continue;
        const fs::path destino = datos / ruta_de(nombre);
        const fs::path temporal = temporal_de(destino);
        if (!existe(temporal))
            continue;
        if (const int e = renombrar(temporal, destino); e != 0)
            throw ErrorArchivo("No se pudo completar la restauración: «" + nombre +
                               "»: " + motivo_sistema(e));
        if (std::find(carpetas.begin(), carpetas.end(), destino.parent_path()) == carpetas.end())
            carpetas.push_back(destino.parent_path());
    }
    for (const fs::path& c : carpetas)
        sincronizar_carpeta(c);
    fs::remove(diario, ec);
    sincronizar_carpeta(datos);
}

// A fresh folder of the data folder for the current data files; absent when there are none.
std::optional<fs::path> carpeta_de_anteriores(const Rutas& rutas, const Reloj& reloj) {
    const std::array<fs::path, 3> actuales{rutas.F_USUARIOS, rutas.F_BOVEDA, rutas.F_CONFIG};
    if (std::none_of(actuales.begin(), actuales.end(), existe))
        return std::nullopt;
    const std::string base = std::string(PREFIJO_ANTERIORES) + texto_local(reloj(), "%Y%m%d-%H%M%S");
    fs::path carpeta = rutas.DATOS / base;
    for (int n = 2; existe(carpeta) || existe(temporal_de(carpeta)); ++n)
        carpeta = rutas.DATOS / (base + "-" + std::to_string(n));
    return carpeta;
}

void copiar_actuales(const Rutas& rutas, const fs::path& carpeta, int& paso) {
    crear_carpeta(carpeta);
    for (const fs::path& a : {rutas.F_USUARIOS, rutas.F_BOVEDA, rutas.F_CONFIG}) {
        if (!existe(a))
            continue;
        // Each kept under the bound it is read with: the vault may be far larger than any other member.
        escribir_atomico(carpeta / a.filename(), leer_archivo(a, tope_de(a.filename().string())));
        paso_hecho(paso);
    }
}

ErrorCopia no_abre(const std::string& texto) {
    return ErrorCopia(texto + " No se ha cambiado nada.");
}

// Files that do not belong together (a vault sealed under another key, a users file of another folder)
// would leave every login, a restore's included, saying the vault is damaged.
void exigir_que_abra(const std::string& usuarios, const std::string& boveda, const AdminCopia& admin) {
    const std::string quien = "«" + admin.nombre + "»";
    switch (probar_copia(usuarios, &boveda, admin.nombre, admin.password, admin.iteraciones)) {
    case PruebaCopia::abre:
        return;
    case PruebaCopia::sin_admin:
        throw no_abre("La copia no tiene ningún administrador " + quien + ".");
    case PruebaCopia::password_incorrecta:
        throw no_abre("Esa no es la contraseña maestra de " + quien + " en la copia.");
    case PruebaCopia::clave_danada:
        throw no_abre("La copia está dañada: la clave de " + quien + " no se puede descifrar.");
    case PruebaCopia::boveda_ajena:
        throw no_abre("La copia está dañada: su bóveda no se abre con la clave de sus usuarios.");
    case PruebaCopia::boveda_danada:
        throw no_abre("La copia está dañada: su bóveda se descifra, pero no se puede leer.");
    }
    no_valida();
}

} // namespace

void completar_restauracion(const Rutas& rutas, std::chrono::milliseconds espera,
                            const AlEsperar& al_esperar) {
    if (!hay_restauracion_pendiente(rutas.DATOS))
        return;
    const CerrojoDatos cerrojo(rutas.DATOS, espera, al_esperar);
    completar_bajo_cerrojo(rutas.DATOS);
}

std::optional<fs::path> restaurar_copia(const Rutas& rutas, const fs::path& origen, const AdminCopia& admin,
                                        const Reloj& reloj, const AlEsperar& al_esperar) {
    std::vector<Leido> leidos = leer_copia(origen);

    // Members that land on the same file: the later one wins, as if extracted one after the other.
    std::vector<Destino> destinos;
    std::map<std::string, std::size_t> por_nombre;
    for (Leido& l : leidos) {
        std::string nombre = nombre_relativo(l.nombre);
        if (const auto it = por_nombre.find(nombre); it != por_nombre.end()) {
            destinos[it->second].datos = std::move(l.datos);
            continue;
        }
        por_nombre.emplace(nombre, destinos.size());
        destinos.push_back({std::move(nombre), std::move(l.datos), {}, {}});
    }
    const std::string& usuarios = destinos[por_nombre.at("usuarios.json")].datos;
    const std::string& boveda = destinos[por_nombre.at("boveda.enc")].datos;
    if (!usuarios_restaurables(usuarios) || !boveda_sellada(boveda))
        no_valida();
    exigir_que_abra(usuarios, boveda, admin);

    crear_carpeta(rutas.DATOS);
    // No other program saves while the files are replaced; they find the restored files at their next change.
    const CerrojoDatos cerrojo(rutas.DATOS, ESPERA_CERROJO, al_esperar);
    // What a crash left of an earlier restore is settled first.
    completar_bajo_cerrojo(rutas.DATOS);
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(rutas.DATOS, ec);
    if (ec)
        throw ErrorVisible("No se pudo restaurar la copia: la carpeta de datos no es accesible. "
                           "Los datos actuales no han cambiado.");
    for (Destino& d : destinos) {
        d.ruta = rutas.DATOS / ruta_de(d.nombre);
        d.temporal = temporal_de(d.ruta);
        // A link inside the data folder must not carry a member out of it.
        const fs::path real = fs::weakly_canonical(d.ruta, ec);
        if (ec || !dentro_de(base, real))
            throw ErrorVisible("No se pudo restaurar la copia: «" + d.nombre +
                               "» queda fuera de la carpeta de datos. Los datos actuales no han cambiado.");
        if (fs::is_directory(fs::symlink_status(d.ruta, ec)))
            throw ErrorVisible("No se pudo restaurar la copia: «" + d.nombre +
                               "» es una carpeta. Los datos actuales no han cambiado.");
    }

    int paso = 0;
    std::vector<const Destino*> escritos;
    // The folder keeping the current files: filled under a temporary name, which a restore that never
    // commits leaves to be dropped; named with the rest once the journal is there.
    std::optional<Destino> apartado;
    const auto deshacer = [&] {
        for (const Destino* d : escritos)
            fs::remove(d->temporal, ec);
        if (apartado)
            retirar_temporal(apartado->temporal);
    };
    try {
        for (const Destino& d : destinos) {
            escritos.push_back(&d);
            escribir_temporal(d);
        }
    } catch (const FalloEscritura& f) {
        deshacer();
        throw ErrorVisible("No se pudo restaurar la copia: «" + f.nombre + "»: " + motivo_sistema(f.error) +
                           ". Los datos actuales no han cambiado.");
    }
    sincronizar_carpeta(rutas.DATOS);
    paso_hecho(paso);

    // The current files stay in the data folder, so a restore of the wrong archive can be undone by hand;
    // then the journal commits the restore.
    std::vector<const Destino*> renombres;
    try {
        if (const auto carpeta = carpeta_de_anteriores(rutas, reloj)) {
            apartado = Destino{carpeta->filename().string(), {}, *carpeta, temporal_de(*carpeta)};
            copiar_actuales(rutas, apartado->temporal, paso);
            renombres.push_back(&*apartado);
        }
        for (const Destino& d : destinos)
            renombres.push_back(&d);
        sincronizar_carpeta(rutas.DATOS);
        paso_hecho(paso);
        escribir_atomico(rutas.DATOS / NOMBRE_DIARIO, texto_diario(renombres));
    } catch (const ErrorVisible& e) {
        deshacer();
        throw ErrorVisible(std::string("No se pudo restaurar la copia: ") + e.what() +
                           " Los datos actuales no han cambiado.");
    }
    paso_hecho(paso);

    // Every member is on disk beside its file; only now is any current file replaced.
    std::vector<fs::path> carpetas;
    for (std::size_t i = 0; i < renombres.size(); ++i) {
        try {
            reemplazar(*renombres[i]);
        } catch (const FalloEscritura& f) {
            if (i < (apartado ? 2u : 1u)) {
                // No data file was replaced yet: the folder of earlier files, if named, copies them only.
                fs::remove(rutas.DATOS / NOMBRE_DIARIO, ec);
                if (i == 1)
                    fs::remove_all(apartado->ruta, ec);
                deshacer();
                throw ErrorVisible("No se pudo restaurar la copia: «" + f.nombre +
                                   "»: " + motivo_sistema(f.error) + ". Los datos actuales no han cambiado.");
            }
            // The journal stays: the next start finishes the job.
            throw ErrorRestauracionParcial("La copia se restauró solo en parte: «" + f.nombre +
                                           "»: " + motivo_sistema(f.error) + ".");
        }
        paso_hecho(paso);
        const fs::path carpeta = renombres[i]->ruta.parent_path();
        if (std::find(carpetas.begin(), carpetas.end(), carpeta) == carpetas.end())
            carpetas.push_back(carpeta);
    }
    for (const fs::path& carpeta : carpetas)
        sincronizar_carpeta(carpeta);
    fs::remove(rutas.DATOS / NOMBRE_DIARIO, ec);
    sincronizar_carpeta(rutas.DATOS);
    paso_hecho(paso);
    if (!apartado)
        return std::nullopt;
    return apartado->ruta;
}

} // namespace zunvela
