#pragma once

#include "settings/settings.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class QToolBar;

namespace korvale::app {
class KorvaleApp;
}

namespace korvale::ui {

class UsersTableModel;
class UsersView;

// The settings window: every setting of the web application that is not on the main window,
// and the users grid. Its fields are views of the settings; closing the window stores them and
// the users file.
class PropertiesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kTitle{"Korvale - Light Web Media Server - Properties"};

    explicit PropertiesWindow(app::KorvaleApp& app, QWidget* parent = nullptr);
    ~PropertiesWindow() override;

    // The field of a setting (a line edit; the mail body has its own).
    QLineEdit* field(settings::Setting setting) const { return m_fields.value(setting); }
    QPlainTextEdit* mailBodyField() const { return m_mailBody; }
    QTableView* usersView() const;
    // The grid's open cell editor, if any.
    QWidget* usersCellEditor() const;
    UsersTableModel* usersModel() const { return m_usersModel; }
    QToolBar* navigator() const { return m_navigator; }

    // The answer to "Create user directory?"; a message box unless replaced.
    void setFolderQuestion(std::function<bool(const QString& text)> ask) {
        m_askFolder = std::move(ask);
    }
    // The users table was replaced (a users file was read).
    void reloadUsers();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void addField(QFormLayout* form, settings::Setting setting, const QString& label,
                  const QString& hint = {});
    void showSetting(settings::Setting setting);
    void lockWhileRunning(bool running);
    // Creates the user's folder under the document folder when the operator agrees.
    void offerUserFolder(int row);
    void insertUser();
    void deleteUser();
    void moveTo(int row);

    app::KorvaleApp& m_app;
    QHash<settings::Setting, QLineEdit*> m_fields;
    QPlainTextEdit* m_mailBody = nullptr;
    UsersView* m_usersView = nullptr;
    UsersTableModel* m_usersModel = nullptr;
    QToolBar* m_navigator = nullptr;
    bool m_showing = false;
    std::function<bool(const QString&)> m_askFolder;
};

}  // namespace korvale::ui
