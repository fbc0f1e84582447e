/*
 * Keeps the settings window's stored fields in step with the shared settings store, through a
 * SettingsBag view, under the "frmProperties" section of the ini file. The file is read only on
 * the first show, which then runs the after-restore hook. Each close stores the fields and runs
 * the after-store hook. destroy stores only when a restore happened and no store has run since.
 * Failed stores, and std::exception errors thrown by hooks, go to the error reporter when one is
 * set.
 */
#include "propertieswindow.h"

#include "settings.h"
#include "settingsbag.h"

#include <exception>

namespace korvale::shell {

// Built once on the first call and shared by every instance; it lists which "field.property"
// entries are saved and restored. The ".Lines" entry travels as a list of lines, the others as
// text.
const formstorage::FormStorage& PropertiesWindow::storage() {
    static const formstorage::FormStorage storage(
        QString(kSection), QStringList{
                               QStringLiteral("BandwidthLimitEdit.Text"),
                               QStringLiteral("CloudName.Text"),
                               QStringLiteral("DefaultDocEdit.Text"),
                               QStringLiteral("DocDirEdit.Text"),
                               QStringLiteral("edtMaxImageKB.Text"),
                               QStringLiteral("edtMaxTours.Text"),
                               QStringLiteral("edtResizeHeight.Text"),
                               QStringLiteral("KeepAliveTimeSecEdit.Text"),
                               QStringLiteral("MaxRequestsKeepAliveEdit.Text"),
                               QStringLiteral("RedirURLEdit.Text"),
                               QStringLiteral("smtpHost.Text"),
                               QStringLiteral("smtpPassword.Text"),
                               QStringLiteral("smtpPort.Text"),
                               QStringLiteral("smtpSubject.Text"),
                               QStringLiteral("smtpUseraccount.Text"),
                               QStringLiteral("smtpMailBody.Lines"),
                               QStringLiteral("UserSessionTimeoutMin.Text"),
                               QStringLiteral("smtpCAFile.Text"),
                               QStringLiteral("DemoBasicPassword.Text"),
                               QStringLiteral("DemoDigestPassword.Text"),
                           });
    return storage;
}

PropertiesWindow::PropertiesWindow(Settings& settings, QString iniFileName, QObject* parent)
    : QObject(parent), m_settings(settings), m_iniFileName(std::move(iniFileName)) {}

void PropertiesWindow::runHook(const std::function<void()>& hook) {
    if (!hook) {
        return;
    }
    // Only exceptions derived from std::exception are caught here; any other exception propagates
    // to the caller. Without a reporter the message is dropped.
    try {
        hook();
    } catch (const std::exception& e) {
        if (m_report) {
            m_report(QString::fromUtf8(e.what()));
        }
    }
}

void PropertiesWindow::show() {
    // m_restored makes the file read happen once per object, so later shows keep the fields as
    // edited instead of reloading them.
    if (!m_restored) {
        m_restored = true;
        // The bag only wraps m_settings, so whatever the restore sets lands in the shared store
        // that the server control and the main window read.
        SettingsBag bag(m_settings);
        storage().restoreFromFile(bag, m_iniFileName);
        runHook(m_afterRestore);
    }
    // The signal fires only on a real change, so a show immediately followed by a hide emits true
    // and then false.
    if (!m_visible) {
        m_visible = true;
        Q_EMIT visibleChanged(true);
    }
}

void PropertiesWindow::hide() {
    if (m_visible) {
        m_visible = false;
        Q_EMIT visibleChanged(false);
    }
}

void PropertiesWindow::store() {
    SettingsBag bag(m_settings);
    QString error;
    if (!storage().storeToFile(bag, m_iniFileName, true, &error) && m_report) {
        m_report(error);
    }
    // Set even when the write failed, so destroy does not try the store again.
    m_storedSinceShow = true;
    runHook(m_afterStore);
}

void PropertiesWindow::close() {
    // The store runs first and happens whether or not the window is visible.
    store();
    hide();
}

void PropertiesWindow::destroy() {
    // When the section was never restored, nothing is written, and that section of the file stays
    // as it was.
    if (m_restored && !m_storedSinceShow) {
        store();
    }
}

}  // namespace korvale::shell
