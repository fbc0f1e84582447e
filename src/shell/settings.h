#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace korvale::shell {

// Every field of the two windows under its control name ("PortEdit", "DocDirEdit", "CloudName",
// "DirListCheckBox", ...). The logic reads a field at the moment of use, exactly where the
// windows' fields would be read; the windows, when present, are views bound to this store.
class Settings : public QObject {
    Q_OBJECT
public:
    // `baseDir` is where the configuration and the web data live (with or without a trailing
    // separator); the folder defaults are derived from it.
    explicit Settings(const QString& baseDir, QObject* parent = nullptr);

    QString text(const QString& name) const;
    void setText(const QString& name, const QString& value);
    // Multi-line fields ("smtpMailBody", "DisplayMemo") as their lines.
    QStringList lines(const QString& name) const;
    void setLines(const QString& name, const QStringList& lines);
    // Check boxes: "1" when checked.
    bool checked(const QString& name) const;
    void setChecked(const QString& name, bool on);

    // Number in a field, or `def` when the text is not a decimal integer.
    int integer(const QString& name, int def) const;

    const QString& baseDir() const { return m_baseDir; }

    static QString defaultDocDir(const QString& baseDir);
    static QString defaultTemplateDir(const QString& baseDir);

Q_SIGNALS:
    void changed(const QString& name);

private:
    QString m_baseDir;
    QHash<QString, QString> m_values;
};

// The names of the fields.
namespace field {
inline const QString PortEdit = QStringLiteral("PortEdit");
inline const QString DocDirEdit = QStringLiteral("DocDirEdit");
inline const QString DefaultDocEdit = QStringLiteral("DefaultDocEdit");
inline const QString TemplateDirEdit = QStringLiteral("TemplateDirEdit");
inline const QString RedirURLEdit = QStringLiteral("RedirURLEdit");
inline const QString KeepAliveTimeSecEdit = QStringLiteral("KeepAliveTimeSecEdit");
inline const QString MaxRequestsKeepAliveEdit = QStringLiteral("MaxRequestsKeepAliveEdit");
inline const QString BandwidthLimitEdit = QStringLiteral("BandwidthLimitEdit");
inline const QString DirListCheckBox = QStringLiteral("DirListCheckBox");
inline const QString OutsideRootCheckBox = QStringLiteral("OutsideRootCheckBox");
inline const QString DisplayHeaderCheckBox = QStringLiteral("DisplayHeaderCheckBox");
inline const QString WriteLogFileCheckBox = QStringLiteral("WriteLogFileCheckBox");
inline const QString ClientCountLabel = QStringLiteral("ClientCountLabel");
inline const QString CloudName = QStringLiteral("CloudName");
inline const QString UserSessionTimeoutMin = QStringLiteral("UserSessionTimeoutMin");
inline const QString edtMaxImageKB = QStringLiteral("edtMaxImageKB");
inline const QString edtResizeHeight = QStringLiteral("edtResizeHeight");
inline const QString edtMaxTours = QStringLiteral("edtMaxTours");
inline const QString smtpUseraccount = QStringLiteral("smtpUseraccount");
inline const QString smtpPassword = QStringLiteral("smtpPassword");
inline const QString smtpHost = QStringLiteral("smtpHost");
inline const QString smtpPort = QStringLiteral("smtpPort");
inline const QString smtpSubject = QStringLiteral("smtpSubject");
inline const QString smtpMailBody = QStringLiteral("smtpMailBody");
inline const QString smtpCAFile = QStringLiteral("smtpCAFile");
inline const QString DemoBasicPassword = QStringLiteral("DemoBasicPassword");
inline const QString DemoDigestPassword = QStringLiteral("DemoDigestPassword");
}  // namespace field

}  // namespace korvale::shell
