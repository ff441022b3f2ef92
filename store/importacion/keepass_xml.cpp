#include "store/importacion/keepass_xml.hpp"

#include <QXmlStreamReader>

#include "store/importacion/formatos.hpp"

namespace zunvela::importacion {

namespace {

// KeePass itself nests a handful of groups; each level here is a frame of the stack.
constexpr int MAX_NIVELES = 100;

struct Lector {
    QXmlStreamReader xml;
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
    if (l.xml.hasError())
        l.fallar();
    return std::move(l.filas);
}

} // namespace zunvela::importacion
