#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace korvale::multipart {

// One part of a multipart/form-data body. The data is a view into the body it was decoded
// from and lives as long as that body does.
struct FormPart {
    QString name;      // the field name of its Content-Disposition
    QString fileName;  // its "filename": UTF-8 when valid, else Windows-1252, character
                       // references resolved; empty when the part carries none
    QByteArray contentType;
    QByteArrayView data;
};

// A multipart/form-data body decoded in one pass over bytes held in memory or mapped from a
// file. The boundary is taken from the body's first line, as the body announces it, so the
// Content-Type parameter is not needed. Parts are kept in their order.
class MultipartBody {
public:
    // The parts of `body`; nullopt when the body does not start with a boundary line or a part
    // has no complete header. A body whose closing boundary is missing keeps the parts that
    // are complete.
    static std::optional<MultipartBody> decode(QByteArrayView body);

    const QList<FormPart>& parts() const { return m_parts; }
    // The first part whose field name equals `name`, letter case ignored.
    const FormPart* part(QStringView name) const;

private:
    QList<FormPart> m_parts;
};

// Resolves the HTML character references that browsers put into form file names ("&#1234;",
// "&#x4D2;", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;"); other text is kept.
QString resolveCharacterReferences(const QString& text);

}  // namespace korvale::multipart
