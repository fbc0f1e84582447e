/*
 * Builds the settings window: a scrolled set of grouped fields, each tied to one setting, above a
 * grid of users with a navigator toolbar. Fields and switches write user edits straight to the
 * settings. showSetting copies settings back to them and skips any control that already shows the
 * value, so the two never loop. UsersView wraps the table view so the navigator can commit or drop
 * the open cell editor, and so that Return in a new row goes to the cell still missing. Each
 * change to the grid's editing state, current cell or rows calls updateNavigator, which enables
 * the actions by their lower-case object names.
 */
#include "ui/propertieswindow.h"

#include "accounts/userrules.h"
#include "accounts/userstable.h"
#include "app/korvaleapp.h"
#include "console/consolemodel.h"
#include "console/servercontrol.h"
#include "library/userfolder.h"
#include "ui/userstablemodel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace korvale::ui {

using settings::Setting;

namespace {

// Where a window of `wanted` size and place lies on `area`: no larger than it, and wholly on it.
QRect fitInto(QRect wanted, const QRect& area) {
    // The size is capped first, so each clamp below has its lower bound at or under its upper
    // bound. For example, area 0,0 1920x1080 and wanted 1800,100 400x300: the size stays, and the
    // left edge is clamped to 1920-400 = 1520.
    wanted.setSize(wanted.size().boundedTo(area.size()));
    // QRect::right() is left + width - 1, hence the + 1 when working out the last left edge that
    // still fits.
    wanted.moveLeft(std::clamp(wanted.left(), area.left(), area.right() + 1 - wanted.width()));
    wanted.moveTop(std::clamp(wanted.top(), area.top(), area.bottom() + 1 - wanted.height()));
    return wanted;
}

}  // namespace

// The grid with the navigator's post and cancel: the open cell editor is committed or dropped.
// Return in a new row that still lacks its name or password goes on to that cell.
class UsersView : public QTableView {
public:
    using QTableView::edit;
    using QTableView::QTableView;

    // The cell editor now open: a shown child of the viewport.
    QWidget* openEditor() const {
        // Only direct children are checked, and the first one not hidden is taken; nullptr when no
        // editor is shown.
        const QList<QWidget*> children =
            viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (!child->isHidden()) {
                return child;
            }
        }
        return nullptr;
    }
    bool editing() const { return state() == QAbstractItemView::EditingState; }

    void post() { finishEditing(QAbstractItemDelegate::SubmitModelCache); }
    void cancel() { finishEditing(QAbstractItemDelegate::RevertModelCache); }

    // Called when an editor opens or closes.
    std::function<void()> editingChanged;

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        // editingChanged is called only when an editor really opened, not on triggers that opened
        // nothing.
        const bool opened = QTableView::edit(index, trigger, event);
        if (opened && editingChanged) {
            editingChanged();
        }
        return opened;
    }

    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
        auto* users = static_cast<UsersTableModel*>(model());
        const QModelIndex missing = users->missingCell();
        // This applies only to a submit (Return) made in the new row while it still lacks a name
        // or password. The editor closes with no hint, so the view does not move on to another
        // row, and the missing cell is edited next.
        if (hint == QAbstractItemDelegate::SubmitModelCache && missing.isValid() &&
            currentIndex().row() == users->newRow()) {
            QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
            setCurrentIndex(missing);
            edit(missing);
        } else {
            QTableView::closeEditor(editor, hint);
        }
        // Called after either branch, so the navigator sees both the closed editor and any newly
        // opened one.
        if (editingChanged) {
            editingChanged();
        }
    }

private:
    void finishEditing(QAbstractItemDelegate::EndEditHint hint) {
        if (!editing()) {
            return;
        }
        QWidget* editor = openEditor();
        if (editor == nullptr) {
            return;
        }
        // A cancel only closes the editor, so the model keeps its old value.
        if (hint == QAbstractItemDelegate::SubmitModelCache) {
            commitData(editor);
        }
        // The base closeEditor is called, not the override above. A post from the toolbar or at
        // close therefore never jumps on to a missing cell, and NoHint keeps the current cell
        // where it is.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        if (editingChanged) {
            editingChanged();
        }
    }
};

PropertiesWindow::PropertiesWindow(app::KorvaleApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(app) {
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(kTitle);
    resize(kWidth, kHeight);

    auto* content = new QWidget;
    auto* groups = new QVBoxLayout(content);
    // Each call adds a titled group to the scrolled column and returns its form, which the
    // following addField calls fill.
    auto group = [&](const QString& title) {
        auto* box = new QGroupBox(title);
        auto* form = new QFormLayout(box);
        groups->addWidget(box);
        return form;
    };
    QFormLayout* form = group(QStringLiteral("General Parameters"));
    addField(form, Setting::CloudName, QStringLiteral("Cloud Name:"));
    form = group(QStringLiteral("Web Server Properties"));
    addField(form, Setting::DocumentFolder, QStringLiteral("DocDir"));
    addField(form, Setting::DefaultDocument, QStringLiteral("DefaultDoc"));
    addField(form, Setting::TemplateFolder, QStringLiteral("TemplateDir"));
    addField(form, Setting::RedirectUrl, QStringLiteral("Redir URL"),
             QStringLiteral("Enter here the URL used for the redir.htm virtual page."));
    addField(form, Setting::BandwidthLimit, QStringLiteral("Maximum Bandwidth (bytes/sec)"),
             QStringLiteral("Bytes Per Second"));
    addField(form, Setting::KeepAliveSeconds, QStringLiteral("KeepAliveTimeSec"),
             QStringLiteral("Idle timeout in seconds upon persistent connections (Keep-Alive)"));
    addField(form, Setting::MaxRequestsPerConnection, QStringLiteral("MaxRequestsKeepAlive"),
             QStringLiteral("Maximum number of requests during live time of persistent "
                            "connections (Keep-Alive)"));
    addField(form, Setting::SessionTimeoutMinutes, QStringLiteral("User Session Timeout (in min)"));
    form = group(QStringLiteral("HTTPS Parameters"));
    addField(form, Setting::HttpsPort, QStringLiteral("HTTPS port (empty for none):"),
             QStringLiteral("The port HTTPS is served on beside HTTP; empty: HTTP only"));
    addFileField(form, Setting::TlsCertificateFile, QStringLiteral("Certificate file:"),
                 QStringLiteral("The certificate served over HTTPS (PEM; may hold its chain)"),
                 QStringLiteral("HTTPS certificate"));
    addFileField(form, Setting::TlsKeyFile, QStringLiteral("Key file:"),
                 QStringLiteral("The certificate's private key (PEM)"),
                 QStringLiteral("HTTPS private key"));
    addSwitch(form, Setting::RedirectHttpToHttps, QStringLiteral("Redirect HTTP to HTTPS"),
              QStringLiteral("The HTTP port sends every request on to the HTTPS port"));
    form = group(QStringLiteral("Thumbnails Parameters"));
    addField(form, Setting::MaxImageKilobytes, QStringLiteral("Max Image KB size:"));
    addField(form, Setting::ThumbnailHeight, QStringLiteral("Image resize height px:"));
    form = group(QStringLiteral("Upload Parameters"));
    addField(form, Setting::UploadChunkSize, QStringLiteral("Upload Chunk Size:"));
    addField(form, Setting::UserQuotaMegabytes, QStringLiteral("User quota (MB, 0 for none):"));
    addField(form, Setting::MinFreeDiskMegabytes, QStringLiteral("Keep free on disk (MB):"));
    addField(form, Setting::GalleryPageSize, QStringLiteral("Pictures on a gallery page:"));
    addField(form, Setting::TrashDays, QStringLiteral("Days deleted files are kept"));
    form = group(QStringLiteral("Server SMTP Gmail Configuration"));
    addField(form, Setting::SmtpAccount, QStringLiteral("User account:"));
    addField(form, Setting::SmtpPassword, QStringLiteral("User password:"));
    // The password is a secret: typed, never shown.
    m_fields.value(Setting::SmtpPassword)->setEchoMode(QLineEdit::Password);
    addField(form, Setting::SmtpHost, QStringLiteral("Host:"));
    addField(form, Setting::SmtpPort, QStringLiteral("Port:"));
    addField(form, Setting::SmtpSubject, QStringLiteral("Subject:"));
    m_mailBody = new QPlainTextEdit;
    m_mailBody->setObjectName(QStringLiteral("smtpMailBody"));
    m_mailBody->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_mailBody->setMinimumHeight(140);
    // Tab goes on to the next field; the body has no use for tab characters.
    m_mailBody->setTabChangesFocus(true);
    form->addRow(QStringLiteral("Message Body:"), m_mailBody);
    connect(m_mailBody, &QPlainTextEdit::textChanged, this, [this] {
        // setPlainText in showSetting also emits textChanged. m_showing stops that text from being
        // written back as if the operator had typed it.
        if (!m_showing) {
            // The body is stored as lines split on '\n'; showSetting joins them the same way, so
            // the text survives a round trip unchanged.
            m_app.settings().setLines(Setting::SmtpMailBody,
                                      m_mailBody->toPlainText().split(QLatin1Char('\n')));
        }
    });
    showSetting(Setting::SmtpMailBody);

    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);

    m_usersModel = new UsersTableModel(app.users(), this);
    m_usersView = new UsersView;
    m_usersView->setObjectName(QStringLiteral("usersGrid"));
    m_usersView->setModel(m_usersModel);
    m_usersView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_usersView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_usersView->setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed lets typing start an edit in the current cell.
    m_usersView->setEditTriggers(QAbstractItemView::DoubleClicked |
                                 QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    connect(m_usersModel, &UsersTableModel::userNamePosted, this,
            &PropertiesWindow::offerUserFolder);
    connect(m_usersModel, &UsersTableModel::refused, this, &PropertiesWindow::tell);

    m_navigator = new QToolBar;
    m_navigator->setObjectName(QStringLiteral("usersNavigator"));
    auto action = [this](const QString& text, const QString& tip, auto slot) {
        QAction* a = m_navigator->addAction(text);
        // The lower-case name ("first", "prior", and so on) is what navigatorAction and
        // updateNavigator look up.
        a->setObjectName(text.toLower());
        a->setToolTip(tip);
        connect(a, &QAction::triggered, this, slot);
    };
    action(QStringLiteral("First"), QStringLiteral("First user"), [this] { moveTo(0); });
    action(QStringLiteral("Prior"), QStringLiteral("Previous user"),
           [this] { moveTo(m_usersView->currentIndex().row() - 1); });
    action(QStringLiteral("Next"), QStringLiteral("Next user"),
           [this] { moveTo(m_usersView->currentIndex().row() + 1); });
    action(QStringLiteral("Last"), QStringLiteral("Last user"),
           [this] { moveTo(m_usersModel->rowCount() - 1); });
    action(QStringLiteral("Insert"), QStringLiteral("Insert a user"), [this] { insertUser(); });
    action(QStringLiteral("Delete"), QStringLiteral("Delete the user"), [this] { deleteUser(); });
    action(QStringLiteral("Edit"), QStringLiteral("Edit the cell"), [this] {
        if (m_usersView->currentIndex().isValid()) {
            m_usersView->edit(m_usersView->currentIndex());
        }
    });
    action(QStringLiteral("Post"), QStringLiteral("Keep the edit"),
           [this] { m_usersView->post(); });
    action(QStringLiteral("Cancel"), QStringLiteral("Drop the edit, or the new user"), [this] {
        if (m_usersView->editing()) {
            m_usersView->cancel();
        } else if (m_usersModel->newRow() >= 0) {
            const int row = m_usersModel->newRow();
            m_usersModel->removeRows(row, 1);
            moveTo(std::min(row, m_usersModel->rowCount() - 1));
        }
    });
    m_usersView->editingChanged = [this] { updateNavigator(); };
    connect(m_usersView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &PropertiesWindow::updateNavigator);
    for (const auto signal :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        // Every change to rows, cells or editing passes through updateNavigator, so the action
        // states never lag behind the grid.
        connect(m_usersModel, signal, this, &PropertiesWindow::updateNavigator);
    }
    connect(m_usersModel, &QAbstractItemModel::modelReset, this,
            &PropertiesWindow::updateNavigator);
    connect(m_usersModel, &QAbstractItemModel::dataChanged, this,
            &PropertiesWindow::updateNavigator);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 3);
    layout->addWidget(new QLabel(QStringLiteral("Korvale Users Table")));
    layout->addWidget(m_usersView, 2);
    layout->addWidget(m_navigator);
    layout->addWidget(buttons);

    // Questions, warnings and file choices go through these held functions rather than direct
    // dialog calls.
    m_ask = [this](const QString& text) {
        return QMessageBox::question(this, windowTitle(), text,
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    m_tell = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    m_chooseFile = [this](const QString& title, const QString& current) {
        return QFileDialog::getOpenFileName(this, title, current, kPemFiles);
    };

    connect(&app.settings(), &settings::Settings::changed, this, &PropertiesWindow::showSetting);
    connect(&app.console().serverControl(), &console::ServerControl::runningChanged, this,
            &PropertiesWindow::lockWhileRunning);
    // Sets the action states for the empty starting state, before any of the signals above have
    // fired.
    updateNavigator();
}

PropertiesWindow::~PropertiesWindow() = default;

QTableView* PropertiesWindow::usersView() const {
    return m_usersView;
}

QWidget* PropertiesWindow::usersCellEditor() const {
    return m_usersView->openEditor();
}

namespace {

QString settingName(Setting setting) {
    // The setting's enum key becomes the control's object name, so controls can be found by
    // setting name.
    return QString::fromLatin1(
        QMetaEnum::fromType<Setting>().valueToKey(static_cast<int>(setting)));
}

}  // namespace

QLineEdit* PropertiesWindow::makeField(Setting setting, const QString& hint) {
    auto* edit = new QLineEdit;
    edit->setObjectName(settingName(setting));
    if (!hint.isEmpty()) {
        edit->setToolTip(hint);
    }
    m_fields.insert(setting, edit);
    // textEdited comes only from the operator, so showSetting's setText does not write the value
    // back to the settings.
    connect(edit, &QLineEdit::textEdited, this,
            [this, setting](const QString& text) { m_app.settings().setText(setting, text); });
    return edit;
}

void PropertiesWindow::addField(QFormLayout* form, Setting setting, const QString& label,
                                const QString& hint) {
    form->addRow(label, makeField(setting, hint));
    showSetting(setting);
}

void PropertiesWindow::addFileField(QFormLayout* form, Setting setting, const QString& label,
                                    const QString& hint, const QString& title) {
    QLineEdit* edit = makeField(setting, hint);
    auto* browse = new QPushButton(kBrowse.toString());
    browse->setObjectName(settingName(setting) + QStringLiteral("Browse"));
    browse->setToolTip(hint);
    m_browseButtons.insert(setting, browse);
    connect(browse, &QPushButton::clicked, this, [this, setting, title] {
        const QString chosen = m_chooseFile(title, m_app.settings().text(setting));
        // An empty result (the dialog was cancelled) leaves the setting as it was. The field is
        // not set here; it shows the new path through showSetting.
        if (!chosen.isEmpty()) {
            m_app.settings().setText(setting, chosen);
        }
    });
    // The field, then its button: the tab order follows.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    row->addWidget(browse);
    form->addRow(label, row);
    // addRow made its own QLabel for the layout row; pointing it at the edit lets the label's
    // shortcut focus the field.
    if (auto* caption = qobject_cast<QLabel*>(form->labelForField(row))) {
        caption->setBuddy(edit);
    }
    showSetting(setting);
}

void PropertiesWindow::addSwitch(QFormLayout* form, Setting setting, const QString& caption,
                                 const QString& hint) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(settingName(setting));
    box->setToolTip(hint);
    m_switches.insert(setting, box);
    connect(box, &QCheckBox::toggled, this,
            [this, setting](bool on) { m_app.settings().setSwitch(setting, on); });
    // An empty label puts the check box, which carries its own caption, in the field column.
    form->addRow(QString(), box);
    showSetting(setting);
}

void PropertiesWindow::showSetting(Setting setting) {
    if (setting == Setting::SmtpMailBody) {
        const QString text = m_app.settings().lines(setting).join(QLatin1Char('\n'));
        if (m_mailBody->toPlainText() != text) {
            // The flag covers only the setPlainText call, whose textChanged signal must not be
            // stored as an edit.
            m_showing = true;
            m_mailBody->setPlainText(text);
            m_showing = false;
        }
        return;
    }
    if (QCheckBox* box = m_switches.value(setting)) {
        if (box->isChecked() != m_app.settings().isOn(setting)) {
            // toggled would write the value straight back to the settings, so signals are blocked
            // while the box only follows the setting.
            const QSignalBlocker quiet(box);
            box->setChecked(m_app.settings().isOn(setting));
        }
        return;
    }
    QLineEdit* edit = m_fields.value(setting);
    // Settings without a field here give nullptr and are ignored; a QLineEdit's setText emits no
    // textEdited, so no guard is needed.
    if (edit != nullptr && edit->text() != m_app.settings().text(setting)) {
        edit->setText(m_app.settings().text(setting));
    }
}

void PropertiesWindow::lockWhileRunning(bool running) {
    for (const Setting s : console::ServerControl::settingsLockedWhileRunning()) {
        for (QWidget* control : std::initializer_list<QWidget*>{
                 m_fields.value(s), m_switches.value(s), m_browseButtons.value(s)}) {
            if (control != nullptr) {
                control->setEnabled(!running);
            }
        }
    }
}

void PropertiesWindow::reloadUsers() {
    m_usersModel->reload();
}

QAction* PropertiesWindow::navigatorAction(const QString& name) const {
    return m_navigator->findChild<QAction*>(name);
}

QString PropertiesWindow::finishEditing() {
    // Commits any open cell editor first. A new row still lacking a name or password is left over
    // afterwards and is removed, so half a user is never stored.
    m_usersView->post();
    const int row = m_usersModel->newRow();
    if (row < 0) {
        return {};
    }
    m_usersModel->removeRows(row, 1);
    // Callers show this text; an empty result means nothing was dropped.
    return QStringLiteral("The new user row was not kept: a user needs a name and a password.");
}

void PropertiesWindow::keepPlacement() {
    console::WindowPlacement p;
    p.left = x();
    p.top = y();
    p.width = width();
    p.height = height();
    m_app.console().setPropertiesPlacement(p);
}

void PropertiesWindow::closeEvent(QCloseEvent* event) {
    // Editing ends before the properties are stored, so the last typed cell is saved and a
    // half-made user is not.
    const QString dropped = finishEditing();
    if (!dropped.isEmpty()) {
        tell(dropped);
    }
    keepPlacement();
    m_app.console().storeProperties();
    event->accept();
}

void PropertiesWindow::showEvent(QShowEvent* event) {
    // Placed only on first show; later shows keep wherever the operator left the window.
    if (!m_placed) {
        m_placed = true;
        place();
    }
    QWidget::showEvent(event);
}

void PropertiesWindow::place() {
    const QWidget* owner = parentWidget();
    // The screen of the owning window is preferred, so the settings window opens beside it.
    const QScreen* screen = owner != nullptr ? owner->screen() : this->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect wanted;
    // A stored place is used as it is; otherwise the default size is centred on the owner when
    // shown, else on the screen.
    if (const auto& stored = m_app.console().propertiesPlacement()) {
        wanted = QRect(stored->left, stored->top, stored->width, stored->height);
    } else {
        wanted = QRect(QPoint(), QSize(kWidth, kHeight));
        wanted.moveCenter(owner != nullptr && owner->isVisible() ? owner->geometry().center()
                                                                 : area.center());
    }
    // The frame counts: the whole window is to be on the screen.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QRect fitted = fitInto(QRect(wanted.topLeft(), wanted.size() + frame), area);
    resize(fitted.size() - frame);
    move(fitted.topLeft());
}

void PropertiesWindow::keyPressEvent(QKeyEvent* event) {
    // Escape that no field or cell editor took closes the window, as closing it does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PropertiesWindow::offerUserFolder(int row) {
    // The new row is skipped: its user is not complete yet.
    if (row < 0 || row >= m_usersModel->rowCount() || row == m_usersModel->newRow()) {
        return;
    }
    const QString name =
        m_usersModel->index(row, UsersTableModel::UserName).data(Qt::EditRole).toString();
    if (accounts::userNameProblem(name)) {
        return;  // a name from a file written by hand: no folder is made for it
    }
    const QString docRoot = m_app.settings().snapshot()->documentFolder();
    const std::optional<library::UserFolder> userFolder = library::UserFolder::of(docRoot, name);
    // No folder is offered when none can be formed for the name, or when it is already there.
    if (!userFolder || userFolder->exists()) {
        return;
    }
    // The path's last character is dropped, and the prompt adds "/" back after it.
    const QString folder = userFolder->path().chopped(1);
    if (m_ask(QStringLiteral("Create user directory?\r\n(") + folder + QStringLiteral("/)")) &&
        !accounts::makeUserFolder(docRoot, name)) {
        tell(QStringLiteral("Unable to create the folder %1").arg(folder));
    }
}

void PropertiesWindow::insertUser() {
    if (m_usersModel->newRow() >= 0) {
        // One new user at a time: back to the one begun.
        m_usersView->setCurrentIndex(m_usersModel->missingCell());
        m_usersView->edit(m_usersModel->missingCell());
        return;
    }
    const int current = m_usersView->currentIndex().row();
    // The new row goes above the current row, or at the top when there is no current row.
    const int row = current < 0 ? 0 : current;
    m_usersModel->insertRows(row, 1);
    const QModelIndex name = m_usersModel->index(row, UsersTableModel::UserName);
    m_usersView->setCurrentIndex(name);
    m_usersView->edit(name);
}

void PropertiesWindow::deleteUser() {
    const int row = m_usersView->currentIndex().row();
    if (row < 0) {
        return;
    }
    // A new, unfinished row is dropped without asking; only users already in the table need the
    // confirmation.
    if (row != m_usersModel->newRow()) {
        const QString name =
            m_usersModel->index(row, UsersTableModel::UserName).data(Qt::EditRole).toString();
        if (!m_ask(QStringLiteral("Delete the user \"%1\"?").arg(name))) {
            return;
        }
    }
    // Any open editor is closed without committing, so no edit is written into the row being
    // removed.
    m_usersView->cancel();
    m_usersModel->removeRows(row, 1);
    // Stays on the same position, or the new last row when the last row was removed; in an emptied
    // table moveTo(-1) does nothing.
    moveTo(std::min(row, m_usersModel->rowCount() - 1));
}

void PropertiesWindow::moveTo(int row) {
    if (row < 0 || row >= m_usersModel->rowCount()) {
        return;
    }
    // Keeps the current column; with no current cell it is -1, so column 0 is used.
    const int column = std::max(m_usersView->currentIndex().column(), 0);
    m_usersView->setCurrentIndex(m_usersModel->index(row, column));
}

void PropertiesWindow::updateNavigator() {
    const QModelIndex current = m_usersView->currentIndex();
    // With no current cell, row is -1, so prior, next and delete are off. First and last are on
    // whenever rows exist.
    const int row = current.isValid() ? current.row() : -1;
    const int last = m_usersModel->rowCount() - 1;
    const bool editing = m_usersView->editing();
    const bool pending = m_usersModel->newRow() >= 0;
    const auto enable = [this](const char* name, bool on) {
        navigatorAction(QString::fromLatin1(name))->setEnabled(on);
    };
    // For example, with 3 rows and row 2 current: first and prior are on, next is off (2 < 2
    // fails) and last is off. In an empty table (last = -1) first and last are both off.
    enable("first", row != 0 && last >= 0);
    enable("prior", row > 0);
    enable("next", row >= 0 && row < last);
    enable("last", row != last && last >= 0);
    enable("insert", !pending);
    enable("delete", row >= 0);
    // Edit needs an editable cell and no open editor; some columns may not be editable.
    enable("edit", !editing && current.isValid() &&
                       (current.flags() & Qt::ItemIsEditable) != Qt::NoItemFlags);
    enable("post", editing);
    enable("cancel", editing || pending);
}

}  // namespace korvale::ui
