#include "ui/propertieswindow.h"

#include "accounts/userstable.h"
#include "app/korvaleapp.h"
#include "console/consolemodel.h"
#include "console/servercontrol.h"
#include "ui/userstablemodel.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace korvale::ui {

using settings::Setting;

// The grid with the navigator's post and cancel: the open cell editor is committed or dropped.
class UsersView : public QTableView {
public:
    using QTableView::QTableView;

    // The cell editor now open: a shown child of the viewport.
    QWidget* openEditor() const {
        const QList<QWidget*> children =
            viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (!child->isHidden()) {
                return child;
            }
        }
        return nullptr;
    }

    void post() { finishEditing(QAbstractItemDelegate::SubmitModelCache); }
    void cancel() { finishEditing(QAbstractItemDelegate::RevertModelCache); }

private:
    void finishEditing(QAbstractItemDelegate::EndEditHint hint) {
        if (state() != QAbstractItemView::EditingState) {
            return;
        }
        QWidget* editor = openEditor();
        if (editor == nullptr) {
            return;
        }
        if (hint == QAbstractItemDelegate::SubmitModelCache) {
            commitData(editor);
        }
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
};

PropertiesWindow::PropertiesWindow(app::KorvaleApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(app) {
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(kTitle);
    resize(640, 720);

    auto* content = new QWidget;
    auto* groups = new QVBoxLayout(content);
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
    form = group(QStringLiteral("Thumbnails Parameters"));
    addField(form, Setting::MaxImageKilobytes, QStringLiteral("Max Image KB size:"));
    addField(form, Setting::ThumbnailHeight, QStringLiteral("Image resize height px:"));
    form = group(QStringLiteral("Upload Parameters"));
    addField(form, Setting::MaxTours, QStringLiteral("Upload Chunk Size:"));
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
    form->addRow(QStringLiteral("Message Body:"), m_mailBody);
    connect(m_mailBody, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing) {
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
    m_usersView->setEditTriggers(QAbstractItemView::DoubleClicked |
                                 QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    connect(m_usersModel, &UsersTableModel::userNamePosted, this,
            &PropertiesWindow::offerUserFolder);

    m_navigator = new QToolBar;
    m_navigator->setObjectName(QStringLiteral("usersNavigator"));
    auto action = [this](const QString& text, const QString& tip, auto slot) {
        QAction* a = m_navigator->addAction(text);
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
    action(QStringLiteral("Cancel"), QStringLiteral("Drop the edit"),
           [this] { m_usersView->cancel(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 3);
    layout->addWidget(new QLabel(QStringLiteral("Korvale Users Table")));
    layout->addWidget(m_usersView, 2);
    layout->addWidget(m_navigator);

    m_askFolder = [this](const QString& text) {
        return QMessageBox::critical(this, windowTitle(), text,
                                     QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };

    connect(&app.settings(), &settings::Settings::changed, this, &PropertiesWindow::showSetting);
    connect(&app.console().serverControl(), &console::ServerControl::runningChanged, this,
            &PropertiesWindow::lockWhileRunning);
}

PropertiesWindow::~PropertiesWindow() = default;

QTableView* PropertiesWindow::usersView() const {
    return m_usersView;
}

QWidget* PropertiesWindow::usersCellEditor() const {
    return m_usersView->openEditor();
}

void PropertiesWindow::addField(QFormLayout* form, Setting setting, const QString& label,
                                const QString& hint) {
    auto* edit = new QLineEdit;
    edit->setObjectName(
        QString::fromLatin1(QMetaEnum::fromType<Setting>().valueToKey(static_cast<int>(setting))));
    if (!hint.isEmpty()) {
        edit->setToolTip(hint);
    }
    form->addRow(label, edit);
    m_fields.insert(setting, edit);
    connect(edit, &QLineEdit::textEdited, this,
            [this, setting](const QString& text) { m_app.settings().setText(setting, text); });
    showSetting(setting);
}

void PropertiesWindow::showSetting(Setting setting) {
    if (setting == Setting::SmtpMailBody) {
        const QString text = m_app.settings().lines(setting).join(QLatin1Char('\n'));
        if (m_mailBody->toPlainText() != text) {
            m_showing = true;
            m_mailBody->setPlainText(text);
            m_showing = false;
        }
        return;
    }
    QLineEdit* edit = m_fields.value(setting);
    if (edit != nullptr && edit->text() != m_app.settings().text(setting)) {
        edit->setText(m_app.settings().text(setting));
    }
}

void PropertiesWindow::lockWhileRunning(bool running) {
    for (const Setting s : {Setting::DocumentFolder, Setting::DefaultDocument,
                            Setting::KeepAliveSeconds, Setting::MaxRequestsPerConnection}) {
        m_fields.value(s)->setEnabled(!running);
    }
}

void PropertiesWindow::reloadUsers() {
    m_usersModel->reload();
}

void PropertiesWindow::closeEvent(QCloseEvent* event) {
    m_usersView->post();
    m_app.console().storeProperties();
    event->accept();
}

void PropertiesWindow::offerUserFolder(int row) {
    if (row < 0 || row >= m_app.users().size()) {
        return;
    }
    QString folder = QDir::fromNativeSeparators(m_app.settings().documentFolder());
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    folder += m_app.users().row(row).username;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    if (QFileInfo(folder).isDir()) {
        return;
    }
    if (m_askFolder(QStringLiteral("Create user directory?\r\n(") + folder + QStringLiteral(")"))) {
        QDir().mkpath(folder);
    }
}

void PropertiesWindow::insertUser() {
    const int current = m_usersView->currentIndex().row();
    const int row = current < 0 ? 0 : current;
    m_usersModel->insertRows(row, 1);
    moveTo(row);
    offerUserFolder(row);
    m_usersView->edit(m_usersModel->index(row, UsersTableModel::UserName));
}

void PropertiesWindow::deleteUser() {
    const int row = m_usersView->currentIndex().row();
    if (row >= 0) {
        m_usersModel->removeRows(row, 1);
        moveTo(std::min(row, m_usersModel->rowCount() - 1));
    }
}

void PropertiesWindow::moveTo(int row) {
    if (row < 0 || row >= m_usersModel->rowCount()) {
        return;
    }
    const int column = std::max(m_usersView->currentIndex().column(), 0);
    m_usersView->setCurrentIndex(m_usersModel->index(row, column));
}

}  // namespace korvale::ui
