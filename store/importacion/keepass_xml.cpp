#include "store/importacion/keepass_xml.hpp"

#include <QXmlStreamReader>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include <openssl/crypto.h>

#include "crypto/base64.hpp"
#include "crypto/totp.hpp"
#include "store/importacion/formatos.hpp"

namespace zunvela::importacion {

namespace {

// KeePass itself nests a handful of groups; each level here is a frame of the stack.
constexpr int MAX_NIVELES = 100;

// KeePass 2's own one-time code: the secret in one of four encodings beside its length, period and hash.
struct TiempoOtp {
    std::vector<std::pair<std::string, std::string>> campos;

    static bool es_suyo(const QString& k) { return k.startsWith(u"TimeOtp-"); }

    const std::string* valor(std::string_view clave) const {
        for (const auto& [k, v] : campos)
            if (k == clave)
                return &v;
        return nullptr;
    }

    std::optional<Secreto> clave() const {
        if (const std::string* v = valor("TimeOtp-Secret-Base32"))
            return de_base32(*v);
        if (const std::string* v = valor("TimeOtp-Secret"))
            return Secreto(v->begin(), v->end());
        if (const std::string* v = valor("TimeOtp-Secret-Hex")) {
            const auto cifra = [](char c) {
                return c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
            };
            Secreto r;
            int alto = -1;
            for (const char c : *v) {
                if (c == ' ')
                    continue;
                const int n = cifra(c);
                if (n < 0)
                    return std::nullopt;
                if (alto < 0) {
                    alto = n;
                } else {
                    r.push_back(static_cast<unsigned char>(alto * 16 + n));
                    alto = -1;
                }
            }
            if (alto >= 0)
                return std::nullopt;
            return r;
        }
        if (const std::string* v = valor("TimeOtp-Secret-Base64")) {
            try {
                Bytes b = _b64d(*v);
                Secreto r(b.begin(), b.end());
                OPENSSL_cleanse(b.data(), b.size());
                return r;
            } catch (const ErrorBase64&) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The URI the entry keeps; absent when the secret does not decode, and then the fields stay as they came.
    std::optional<std::string> uri(const Fila& fila) const {
        auto k = clave();
        if (!k || k->empty())
            return std::nullopt;
        Totp t{.clave = std::move(*k), .emisor = fila.nombre, .cuenta = fila.usuario};
        if (const std::string* v = valor("TimeOtp-Length"))
            t.digitos = std::atoi(v->c_str());
        if (const std::string* v = valor("TimeOtp-Period"))
            t.periodo = std::chrono::seconds(std::atoi(v->c_str()));
        if (const std::string* v = valor("TimeOtp-Algorithm")) {
            if (v->find("256") != std::string::npos)
                t.algoritmo = AlgoritmoTotp::sha256;
            else if (v->find("512") != std::string::npos)
                t.algoritmo = AlgoritmoTotp::sha512;
        }
        if (t.digitos <= 0)
            t.digitos = 6;
        if (t.periodo.count() <= 0)
            t.periodo = std::chrono::seconds(30);
        return uri_totp(t);
    }
};

struct Lector {
    QXmlStreamReader xml;
    // Stays empty when Meta names no bin. It must be filled before the groups are read, because
    // binned entries are dropped as they are met, not afterwards.
    QString papelera;
    std::vector<Fila> filas;

    [[noreturn]] void fallar() {
        throw ErrorImportacion("El archivo XML no es válido (línea " + std::to_string(xml.lineNumber()) +
                               "): " + xml.errorString().toStdString());
    }

    void grupo(int nivel, bool en_papelera) {
        if (nivel > MAX_NIVELES)
            throw ErrorImportacion("El archivo XML tiene grupos anidados a más de " +
                                   std::to_string(MAX_NIVELES) + " niveles (línea " +
                                   std::to_string(xml.lineNumber()) + "): no es una exportación de KeePass");
        std::string nombre;
        QString uuid;
        while (xml.readNextStartElement()) {
            const auto n = xml.name();
            if (n == u"Name")
                nombre = xml.readElementText().toStdString();
            else if (n == u"UUID")
                uuid = xml.readElementText();
            else if (n == u"Entry")
                entrada(nivel == 0 ? std::string() : nombre,
                        en_papelera || (!uuid.isEmpty() && uuid == papelera));
            else if (n == u"Group")
                grupo(nivel + 1, en_papelera || (!uuid.isEmpty() && uuid == papelera));
            else
                xml.skipCurrentElement();
        }
    }

    void entrada(const std::string& nombre_grupo, bool en_papelera) {
        Fila fila;
        TiempoOtp tiempo;
        fila.linea = static_cast<int>(xml.lineNumber());
        fila.grupo = nombre_grupo;
        while (xml.readNextStartElement()) {
            const auto n = xml.name();
            if (n == u"String") {
                QString k, v;
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"Key")
                        k = xml.readElementText();
                    else if (xml.name() == u"Value")
                        v = xml.readElementText();
                    else
                        xml.skipCurrentElement();
                }
                std::string valor = v.toStdString();
                if (k == u"Title")
                    fila.nombre = std::move(valor);
                else if (k == u"UserName")
                    fila.usuario = std::move(valor);
                else if (k == u"Password")
                    fila.password = std::move(valor);
                else if (k == u"URL")
                    fila.url = std::move(valor);
                else if (k == u"Notes")
                    fila.notas = std::move(valor);
                else if (k == u"otp" || k == u"TOTP Seed")
                    fila.totp = std::move(valor);
                else if (TiempoOtp::es_suyo(k))
                    tiempo.campos.emplace_back(k.toStdString(), std::move(valor));
                else
                    fila.campos.emplace_back(k.toStdString(), std::move(valor));
            } else if (n == u"Times") {
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"CreationTime")
                        fila.creado = fecha_iso(xml.readElementText().toStdString());
                    else if (xml.name() == u"LastModificationTime")
                        fila.modificado = fecha_iso(xml.readElementText().toStdString());
                    else
                        xml.skipCurrentElement();
                }
            } else {
                // History holds older copies of this same entry.
                xml.skipCurrentElement();
            }
        }
        if (!tiempo.campos.empty()) {
            std::optional<std::string> uri = fila.totp.empty() ? tiempo.uri(fila) : std::nullopt;
            if (uri) {
                fila.totp = std::move(*uri);
                for (auto& [k, v] : tiempo.campos)
                    borrar(v);
            } else {
                for (auto& c : tiempo.campos)
                    fila.campos.push_back(std::move(c));
            }
        }
        if (!en_papelera) {
            filas.push_back(std::move(fila));
            exigir_filas(filas.size());
        }
    }
};

} // namespace

std::vector<Fila> leer_keepass_xml(std::string_view bytes) {
    Lector l;
    l.xml.addData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!l.xml.readNextStartElement()) {
        if (l.xml.hasError())
            l.fallar();
        throw ErrorImportacion("Este XML no es una exportación de KeePass 2");
    }
    if (l.xml.name() != u"KeePassFile")
        throw ErrorImportacion("Este XML no es una exportación de KeePass 2");
    while (l.xml.readNextStartElement()) {
        if (l.xml.name() == u"Meta") {
            while (l.xml.readNextStartElement()) {
                if (l.xml.name() == u"RecycleBinUUID")
                    l.papelera = l.xml.readElementText();
                else
                    l.xml.skipCurrentElement();
            }
        } else if (l.xml.name() == u"Root") {
            while (l.xml.readNextStartElement()) {
                if (l.xml.name() == u"Group")
                    l.grupo(0, false);
                else
                    l.xml.skipCurrentElement();
            }
        } else {
            l.xml.skipCurrentElement();
        }
    }
    // readNextStartElement returns false both at a closing tag and on an error, so this check is
    // what tells a finished document from a broken one.
    if (l.xml.hasError())
        l.fallar();
    return std::move(l.filas);
}

} // namespace zunvela::importacion
