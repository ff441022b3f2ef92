#pragma once
// Entries whose access list is not "all", sealed for their readers only. Readers are the users the list
// names, the entry's creator and every administrator; each distinct set of readers (with their public keys)
// has one random key, wrapped to each of them, so that the public-key work is per set, not per entry. A set
// never changes: another reader, one fewer or a new key pair makes another set, and whoever loses a reader
// loses nothing written after.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/secreto.hpp"
#include "store/registros.hpp"

namespace zunvela {

// New members of the vault document; an older program keeps them untouched and does not list what is there.
inline constexpr const char* M_SELLADAS = "selladas";
inline constexpr const char* M_CONJUNTOS = "conjuntos";
// The key the activity record is sealed under once the vault key has changed (Base64), and the mark of a
// vault key that has to change (a user was deleted while another had no key pair yet).
inline constexpr const char* CLAVE_REGISTRO = "clave_registro";
inline constexpr const char* ROTAR_CLAVE = "rotar_clave";

// 16 lower-case hexadecimal characters of 8 random bytes: the ids of entries and of sets.
std::string id_aleatorio();

// What a session holds of the sets: the keys it could open or made, and the sealed records it opened, to
// write them again unchanged when their content did not change.
struct LlavesConjuntos {
    // By set id.
    std::map<std::string, Secreto, std::less<>> claves;
    // The sets this session made, by id, until a save writes them.
    std::map<std::string, Json, std::less<>> creados;
    // Set id by the readers' signature.
    std::map<std::string, std::string, std::less<>> por_lectores;
    struct Abierta {
        Json registro;
        std::array<unsigned char, 32> huella{};
    };
    // By place and entry id: found for every restricted entry at each login, among as many.
    std::unordered_map<std::string, Abierta> abiertas;
    void olvidar() noexcept;
};

// The readers of an entry by the users map, sorted; absent when it is open to all.
std::optional<std::vector<std::string>> lectores_de(const EntradaBoveda& e, const Json& usuarios);

// Opens the sets wrapped to `usuario` and moves every sealed record they open into its place in `b` (the
// entries, or the trash); what they do not open stays as it is. When a record of a set this
// user can open does not open, or holds something else than it says, it is refused: kept sealed as it is,
// nothing of it shown.
void abrir_selladas(Boveda& b, const std::string& usuario, std::span<const unsigned char> privada,
                    LlavesConjuntos& llaves);

// The document as it goes to disk: while it lives, every entry (and item of the trash) whose readers all
// have a key pair is out of its list and sealed into M_SELLADAS instead, and M_CONJUNTOS holds the sets in
// use. Everything goes back when it ends, but for the sets once the file is written: those of the file stay.
class VistaSellada {
public:
    VistaSellada(Boveda& b, const Json& usuarios, LlavesConjuntos& llaves, const std::string& ahora);
    ~VistaSellada();
    VistaSellada(const VistaSellada&) = delete;
    VistaSellada& operator=(const VistaSellada&) = delete;
    // The file holds it now: memory keeps the sets as written.
    void escrita() noexcept { escrita_ = true; }

private:
    struct Lugar {
        const char* nombre;
        Json original;
        // For each element of `original` in turn: whether it went back to the list (it stays open).
        std::vector<bool> movidos;
    };
    void preparar(const Json& usuarios, LlavesConjuntos& llaves, const std::string& ahora);
    void restaurar() noexcept;
    Boveda& b_;
    std::vector<Lugar> lugares_;
    std::optional<Json> selladas_;
    std::optional<Json> conjuntos_;
    bool tenia_selladas_ = false;
    bool tenia_conjuntos_ = false;
    bool escrita_ = false;
};

// Entries not yet sealed because some of their readers have no key pair yet: how many, and who.
struct SinSellar {
    std::size_t entradas = 0;
    std::vector<std::string> usuarios;
};
SinSellar sin_sellar(const Boveda& b, const Json& usuarios);

// Whether the entry `eid`, in the list or in the trash, is restricted to some readers: the activity record,
// which every user's session writes, does not name it then.
bool restringida(const Boveda& b, std::string_view eid, const Json& usuarios);

// The names of the entries of the list and of the trash, by id: the activity record names a restricted entry
// by its id only, and an administrator's view puts the name back from the open vault.
std::map<std::string, std::string, std::less<>> nombres_de_entradas(const Boveda& b);

// Whether a save would seal something anew: an entry whose readers all have a key pair now and that is not
// sealed for exactly them (not yet sealed, or for a set of readers that changed).
bool por_sellar(const Boveda& b, const Json& usuarios, const LlavesConjuntos& llaves);

// Merges the sealed records and sets of `otra` into `viva`: records by place and entry id, the later change
// winning; sets by id (a set never changes).
void unir_selladas(Boveda& viva, const Boveda& otra);

} // namespace zunvela
