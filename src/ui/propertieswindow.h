#pragma once

#include "settings/settings.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolBar;

namespace korvale::app {
class KorvaleApp;
}

namespace korvale::ui {

class UsersTableModel;
class UsersView;

// The settings window: every setting of the web application that is not on the main window,
// and the users grid. Its fields are views of the settings; closing the window (its Close
// button, Escape, or the title bar) stores them, its placement and the users file.
class PropertiesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kTitle{"Korvale - Light Web Media Server - Properties"};
    // The size the window asks for when none is stored (less on a smaller screen).
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 720;
    // The button beside a file's field, and the kinds of file its dialog offers.
    static constexpr QStringView kBrowse{u"Browse\u2026"};
    static constexpr QLatin1StringView kPemFiles{"PEM files (*.pem *.crt *.key);;All files (*)"};

    explicit PropertiesWindow(app::KorvaleApp& app, QWidget* parent = nullptr);
    ~PropertiesWindow() override;

    // The field of a setting (a line edit; the mail body has its own).
    QLineEdit* field(settings::Setting setting) const { return m_fields.value(setting); }
    // The check box of a switch setting, and the "Browse…" button of a file setting.
    QCheckBox* switchBox(settings::Setting setting) const { return m_switches.value(setting); }
    QPushButton* browseButton(settings::Setting setting) const {
        return m_browseButtons.value(setting);
    }
    QPlainTextEdit* mailBodyField() const { return m_mailBody; }
    QTableView* usersView() const;
    // The grid's open cell editor, if any.
    QWidget* usersCellEditor() const;
    UsersTableModel* usersModel() const { return m_usersModel; }
    QToolBar* navigator() const { return m_navigator; }
    QAction* navigatorAction(const QString& name) const;

    // How the window asks the operator ("Create user directory?", deleting a user) and tells
    // of a refused entry: message boxes unless replaced.
    void setQuestion(std::function<bool(const QString& text)> ask) { m_ask = std::move(ask); }
    void setNotice(std::function<void(const QString& text)> tell) { m_tell = std::move(tell); }
    // How a "Browse…" button asks for a file, starting from the field's file: a file dialog
    // unless replaced. An empty answer leaves the field as it is.
    void setFileChooser(
        std::function<QString(const QString& title, const QString& current)> choose) {
        m_chooseFile = std::move(choose);
    }
    void tell(const QString& text) const { m_tell(text); }
    // The users table was replaced (a users file was read).
    void reloadUsers();
    // Commits an open cell editor. A new row that still lacks its name or password is dropped:
    // what the operator is told about it, or nothing.
    QString finishEditing();
    // Hands the window's placement to the console, for the next store.
    void keepPlacement();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* makeField(settings::Setting setting, const QString& hint);
    void addField(QFormLayout* form, settings::Setting setting, const QString& label,
                  const QString& hint = {});
    // A file's field with a "Browse…" button after it; `title` is the file dialog's.
    void addFileField(QFormLayout* form, settings::Setting setting, const QString& label,
                      const QString& hint, const QString& title);
    void addSwitch(QFormLayout* form, settings::Setting setting, const QString& caption,
                   const QString& hint);
    void showSetting(settings::Setting setting);
    void lockWhileRunning(bool running);
    // Creates the user's folder under the document folder when the operator agrees.
    void offerUserFolder(int row);
    void insertUser();
    void deleteUser();
    void moveTo(int row);
    // Shows the navigator's moves and edits enabled only where they can act.
    void updateNavigator();
    // The stored placement (or the default size, centred), fitted to the screen.
    void place();

    app::KorvaleApp& m_app;
    QHash<settings::Setting, QLineEdit*> m_fields;
    QHash<settings::Setting, QCheckBox*> m_switches;
    QHash<settings::Setting, QPushButton*> m_browseButtons;
    QPlainTextEdit* m_mailBody = nullptr;
    UsersView* m_usersView = nullptr;
    UsersTableModel* m_usersModel = nullptr;
    QToolBar* m_navigator = nullptr;
    bool m_showing = false;
    bool m_placed = false;
    std::function<bool(const QString&)> m_ask;
    std::function<void(const QString&)> m_tell;
    std::function<QString(const QString&, const QString&)> m_chooseFile;
};

}  // namespace korvale::ui
