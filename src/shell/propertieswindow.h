#pragma once

#include "formstorage.h"

#include <QObject>
#include <QString>

#include <functional>

namespace korvale::shell {

class Settings;

// The settings window's life, with or without the window: its first show restores the stored
// settings over the fields and loads the users; closing it stores them and saves the users;
// at the end of the program it stores once more only when nothing was stored since its first
// show.
class PropertiesWindow : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kSection{"frmProperties"};

    PropertiesWindow(Settings& settings, QString iniFileName, QObject* parent = nullptr);

    // Runs after the restore (loads the users file) and after each store (saves it). An
    // exception they throw is reported like a failed store.
    void setAfterRestore(std::function<void()> hook) { m_afterRestore = std::move(hook); }
    void setAfterStore(std::function<void()> hook) { m_afterStore = std::move(hook); }
    // Where a failed restore or store is reported ("standard error box").
    void setErrorReporter(std::function<void(const QString&)> report) {
        m_report = std::move(report);
    }

    void show();
    void hide();
    void close();
    // The program ends.
    void destroy();

    bool visible() const { return m_visible; }
    bool restored() const { return m_restored; }

    static const formstorage::FormStorage& storage();

Q_SIGNALS:
    void visibleChanged(bool visible);

private:
    void store();
    void runHook(const std::function<void()>& hook);

    Settings& m_settings;
    QString m_iniFileName;
    bool m_visible = false;
    bool m_restored = false;
    bool m_storedSinceShow = false;
    std::function<void()> m_afterRestore;
    std::function<void()> m_afterStore;
    std::function<void(const QString&)> m_report;
};

}  // namespace korvale::shell
