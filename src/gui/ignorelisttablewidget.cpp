/*
 * Shows exclude patterns in a two-column table and moves them between that table and an exclude
 * file. readIgnoreFile() turns file entries into rows through addPattern(), the same method the
 * Add button ends in, so rows from both sources are built alike. The table itself is the store:
 * edits stay in its cells until slotWriteIgnoreFile() walks the rows, replaces the file and queues
 * the sync folders. Whether a row is read-only is kept in the enabled flag of its cells, which
 * both the Remove button and the writer consult.
 */
#include "ignorelisttablewidget.h"

#include "folder.h"
#include "folderman.h"
#include "macOS/fileprovider.h"
#include "macOS/fileproviderxpc.h"

#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableWidget>

namespace Vyn {

Q_LOGGING_CATEGORY(lcIgnoreListTableWidget, "holvane.gui.ignorelisttablewidget", QtInfoMsg)

namespace Ui {

struct IgnoreListTableWidget
{
    QGridLayout *gridLayout_2 = nullptr;
    QTableWidget *tableWidget = nullptr;
    QPushButton *addPushButton = nullptr;
    QPushButton *removePushButton = nullptr;
    QPushButton *removeAllPushButton = nullptr;
    QLabel *descriptionLabel = nullptr;

    void setupUi(QWidget *widget)
    {
        gridLayout_2 = new QGridLayout(widget);
        gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));

        tableWidget = new QTableWidget(widget);
        tableWidget->setObjectName(QStringLiteral("tableWidget"));
        // The columns have to exist before the header labels are set below, since labels are
        // applied just to existing columns.
        tableWidget->setColumnCount(2);
        QSizePolicy tablePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        tablePolicy.setVerticalStretch(1);
        tableWidget->setSizePolicy(tablePolicy);
        tableWidget->setMinimumHeight(120);
        tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
        tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
        // The table spans four grid rows beside the buttons in rows 0 to 2; the expanding spacer
        // in row 3 takes the spare height and keeps the buttons at the top.
        gridLayout_2->addWidget(tableWidget, 0, 0, 4, 1);

        addPushButton = new QPushButton(widget);
        addPushButton->setObjectName(QStringLiteral("addPushButton"));
        gridLayout_2->addWidget(addPushButton, 0, 1);
        removePushButton = new QPushButton(widget);
        removePushButton->setObjectName(QStringLiteral("removePushButton"));
        removePushButton->setEnabled(false);
        gridLayout_2->addWidget(removePushButton, 1, 1);
        removeAllPushButton = new QPushButton(widget);
        removeAllPushButton->setObjectName(QStringLiteral("removeAllPushButton"));
        gridLayout_2->addWidget(removeAllPushButton, 2, 1);
        gridLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

        descriptionLabel = new QLabel(widget);
        descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
        descriptionLabel->setTextFormat(Qt::PlainText);
        descriptionLabel->setWordWrap(true);
        descriptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        gridLayout_2->addWidget(descriptionLabel, 4, 0, 1, 2);

        using Owner = ::Vyn::IgnoreListTableWidget;
        tableWidget->setHorizontalHeaderLabels({Owner::tr("Pattern"), Owner::tr("Allow Deletion")});
        addPushButton->setText(Owner::tr("Add"));
        removePushButton->setText(Owner::tr("Remove"));
        removeAllPushButton->setText(Owner::tr("Remove all"));
        descriptionLabel->setText(Owner::tr("Files or folders matching a pattern will not be synchronized.\n\n"
                                            "Items where deletion is allowed will be deleted if they prevent a "
                                            "directory from being removed. This is useful for meta data."));
    }
};

} // namespace Ui

namespace {

const QString journalPatternComment = QStringLiteral("\\#*#");

} // namespace

IgnoreListTableWidget::IgnoreListTableWidget(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::IgnoreListTableWidget>())
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    _ui->setupUi(this);

    connect(_ui->tableWidget, &QTableWidget::itemSelectionChanged, this, &IgnoreListTableWidget::slotItemSelectionChanged);
    connect(_ui->removePushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveCurrentItem);
    connect(_ui->addPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotAddPattern);
    connect(_ui->removeAllPushButton, &QAbstractButton::clicked, this, &IgnoreListTableWidget::slotRemoveAllItems);

    _ui->tableWidget->resizeColumnsToContents();
    _ui->tableWidget->horizontalHeader()->setSectionResizeMode(PatternColumn, QHeaderView::Stretch);
    _ui->tableWidget->verticalHeader()->setVisible(false);
}

// Defined here because unique_ptr needs the complete Ui struct to delete it, and the header has
// just a forward declaration.
IgnoreListTableWidget::~IgnoreListTableWidget() = default;

int IgnoreListTableWidget::addPattern(const QString &pattern, bool deletable, bool readOnly)
{
    const int row = _ui->tableWidget->rowCount();
    _ui->tableWidget->setRowCount(row + 1);

    auto *patternItem = new QTableWidgetItem;
    patternItem->setText(pattern);
    _ui->tableWidget->setItem(row, PatternColumn, patternItem);

    auto *deletableItem = new QTableWidgetItem;
    // Leaving out the editable flag means the cell can be ticked but not typed in, while the
    // pattern cell keeps its default flags and can be edited in place.
    deletableItem->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    deletableItem->setCheckState(deletable ? Qt::Checked : Qt::Unchecked);
    _ui->tableWidget->setItem(row, DeletableColumn, deletableItem);

    // This one flag carries the whole read-only state: a disabled cell cannot be edited or ticked,
    // keeps Remove off in slotItemSelectionChanged(), and makes slotWriteIgnoreFile() pass over
    // the row.
    if (readOnly) {
        patternItem->setFlags(patternItem->flags() & ~Qt::ItemIsEnabled);
        deletableItem->setFlags(deletableItem->flags() & ~Qt::ItemIsEnabled);
    }

    _ui->removeAllPushButton->setEnabled(true);
    return row;
}

void IgnoreListTableWidget::readIgnoreFile(const QString &file, bool readOnly)
{
    QFile ignores(file);
    if (!ignores.open(QIODevice::ReadOnly))
        return;
    while (!ignores.atEnd()) {
        QString line = QString::fromUtf8(ignores.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // The journal pattern starts with a backslash, so the test for "#" would not catch it and
        // it needs its own comparison.
        if (line.isEmpty() || line == journalPatternComment || line.startsWith(QLatin1Char('#')))
            continue;
        bool deletable = false;
        // The marker moves into the check box: "]*.tmp" becomes the pattern "*.tmp" with deletion
        // allowed. A leading backslash, by contrast, stays in the text.
        if (line.startsWith(QLatin1Char(']'))) {
            deletable = true;
            line = line.mid(1);
        }
        addPattern(line, deletable, readOnly);
    }
}

void IgnoreListTableWidget::slotRemoveAllItems()
{
    // Takes the read-only rows away too, so fixed rows have to be appended again afterwards if
    // they are to stay in view.
    _ui->tableWidget->setRowCount(0);
}

void IgnoreListTableWidget::slotWriteIgnoreFile(const QString &file)
{
    // Written beside the file and renamed over it, so a failure never leaves half a list behind.
    QSaveFile ignores(file);
    bool written = ignores.open(QIODevice::WriteOnly);
    if (written) {
        for (int row = 0; row < _ui->tableWidget->rowCount(); ++row) {
            const QTableWidgetItem *patternItem = _ui->tableWidget->item(row, PatternColumn);
            const QTableWidgetItem *deletableItem = _ui->tableWidget->item(row, DeletableColumn);
            if (!patternItem || !(patternItem->flags() & Qt::ItemIsEnabled))
                continue;
            const QString pattern = patternItem->text();
            QByteArray prefix;
            if (deletableItem && deletableItem->checkState() == Qt::Checked) {
                prefix = "]";
            } else if (pattern.startsWith(QLatin1Char('#'))) {
                // Keeps the line from being read as a comment: "#foo" is written as "\#foo". On
                // the next read the row holds "\#foo", which no longer starts with "#", so no
                // second backslash is added. A "]" in front already has the same effect, hence the
                // else.
                prefix = "\\";
            }
            ignores.write(prefix + pattern.toUtf8() + '\n');
        }
        // commit() also fails if an earlier write did, so the results of write() need no check of
        // their own.
        written = ignores.commit();
    }
    if (!written) {
        QMessageBox::warning(this, tr("Could not open file"), tr("Cannot write changes to \"%1\".").arg(file), QMessageBox::Ok);
    }

    FolderMan *folderMan = FolderMan::instance();
    const auto folders = folderMan->map();
    for (Folder *folder : folders) {
        // Server files that the old patterns left out are then found only by a later full discovery.
        if (!folder->journalDb().forceRemoteDiscoveryNextSync())
            qCWarning(lcIgnoreListTableWidget) << "Could not make the next sync of" << folder->alias()
                                               << "read the whole server folder";
        // Queued after the journal was told, so that the coming run sees the request; if that
        // failed, the folder is still queued.
        folderMan->scheduleFolder(folder);
    }

    if (Mac::FileProviderXPC *xpc = Mac::FileProvider::instance()->xpc()) {
        xpc->setIgnoreList();
    }
}

void IgnoreListTableWidget::slotItemSelectionChanged()
{
    const QTableWidgetItem *item = _ui->tableWidget->currentItem();
    _ui->removePushButton->setEnabled(item && (item->flags() & Qt::ItemIsEnabled));
}

void IgnoreListTableWidget::slotRemoveCurrentItem()
{
    _ui->tableWidget->removeRow(_ui->tableWidget->currentRow());
    if (_ui->tableWidget->rowCount() == 3)
        _ui->removeAllPushButton->setEnabled(false);
}

void IgnoreListTableWidget::slotAddPattern()
{
    bool okClicked = false;
    const QString pattern = QInputDialog::getText(this, tr("Add Ignore Pattern"), tr("Add a new ignore pattern:"),
        QLineEdit::Normal, QString(), &okClicked);
    // An empty pattern would become a blank line, which readIgnoreFile() skips.
    if (!okClicked || pattern.isEmpty())
        return;
    addPattern(pattern, false, false);
    // addPattern() appends, so the new row is at the bottom and might be out of view.
    _ui->tableWidget->scrollToBottom();
}

} // namespace Vyn
