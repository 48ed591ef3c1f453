/*
 * Builds the settings page that shows the about text and lets the user check for updates, switch
 * automatic checks and change the update channel. The constructor creates the widgets, connects
 * the channel controls, fills the channel list and calls customizeStyle(), which ends in
 * slotUpdateInfo(). That slot is the centre of the updates part: it connects the updater in use,
 * whose signals then call it again to refresh status and buttons. Settings live in ConfigFile and
 * are read anew when needed; a new channel is stored there before the updater gets its URL and
 * starts a check.
 */
#include "infosettings.h"

#include "guiutility.h"
#include "legalnotice.h"
#include "settingspanelstyle.h"
#include "settingsswitch.h"
#include "csync/utility.h"
#include "libsync/configfile.h"
#include "libsync/theme.h"
#include "updater/frameworkupdater.h"
#include "updater/quupdater.h"
#include "updater/updater.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Vyn {

namespace Ui {

// Holds plain pointers. The widgets belong to their Qt parents, ultimately the page given to
// setupUi(), so destroying this struct deletes none of them.
struct InfoSettings
{
    QVBoxLayout *pageLayout = nullptr;
    QGroupBox *aboutAndUpdatesGroupBox = nullptr;
    QHBoxLayout *aboutLayout = nullptr;
    QLabel *infoAndUpdatesLabel = nullptr;
    QPushButton *usageDocumentationButton = nullptr;
    QPushButton *legalNoticeButton = nullptr;
    QGroupBox *updatesGroupBox = nullptr;
    QVBoxLayout *updatesGroupBoxLayout = nullptr;
    QWidget *updatesContainer = nullptr;
    QVBoxLayout *updatesLayout = nullptr;
    QHBoxLayout *updateInfoRow = nullptr;
    QLabel *updateStateLabel = nullptr;
    QLabel *updateChannelLabel = nullptr;
    QComboBox *updateChannel = nullptr;
    QPushButton *restoreUpdateChannelButton = nullptr;
    QFrame *updateControlsSeparator = nullptr;
    QHBoxLayout *updateControlsRow = nullptr;
    QLabel *autoCheckForUpdatesLabel = nullptr;
    QPushButton *restartButton = nullptr;
    QPushButton *updateButton = nullptr;
    SettingsSwitch *autoCheckForUpdatesCheckBox = nullptr;

    // Creates a named child widget; T needs a constructor that takes the parent, and the parent
    // then owns the result.
    template <typename T>
    static T *make(QWidget *parent, const char *name)
    {
        auto *widget = new T(parent);
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    }

    void setupUi(QWidget *page)
    {
        pageLayout = new QVBoxLayout(page);
        pageLayout->setObjectName(QStringLiteral("pageLayout"));
        pageLayout->setSpacing(12);
        pageLayout->setContentsMargins(0, 0, 0, 0);

        aboutAndUpdatesGroupBox = make<QGroupBox>(page, "aboutAndUpdatesGroupBox");
        aboutLayout = new QHBoxLayout(aboutAndUpdatesGroupBox);
        aboutLayout->setObjectName(QStringLiteral("aboutLayout"));
        infoAndUpdatesLabel = make<QLabel>(aboutAndUpdatesGroupBox, "infoAndUpdatesLabel");
        QSizePolicy aboutPolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
        aboutPolicy.setHorizontalStretch(1);
        infoAndUpdatesLabel->setSizePolicy(aboutPolicy);
        infoAndUpdatesLabel->setWordWrap(true);
        aboutLayout->addWidget(infoAndUpdatesLabel);
        aboutLayout->addItem(new QSpacerItem(24, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        usageDocumentationButton = make<QPushButton>(aboutAndUpdatesGroupBox, "usageDocumentationButton");
        aboutLayout->addWidget(usageDocumentationButton);
        legalNoticeButton = make<QPushButton>(aboutAndUpdatesGroupBox, "legalNoticeButton");
        aboutLayout->addWidget(legalNoticeButton);
        pageLayout->addWidget(aboutAndUpdatesGroupBox);

        updatesGroupBox = make<QGroupBox>(page, "updatesGroupBox");
        updatesGroupBoxLayout = new QVBoxLayout(updatesGroupBox);
        updatesGroupBoxLayout->setObjectName(QStringLiteral("updatesGroupBoxLayout"));
        updatesGroupBoxLayout->setSpacing(0);
        updatesContainer = make<QWidget>(updatesGroupBox, "updatesContainer");
        updatesLayout = new QVBoxLayout(updatesContainer);
        updatesLayout->setObjectName(QStringLiteral("updatesLayout"));
        updatesLayout->setSpacing(0);
        updatesLayout->setContentsMargins(0, 0, 0, 0);

        // The row has no parent until addLayout() below hands it to updatesLayout. Its widgets do
        // not depend on that, as they are created with updatesContainer as parent.
        updateInfoRow = new QHBoxLayout;
        updateInfoRow->setObjectName(QStringLiteral("updateInfoRow"));
        updateStateLabel = make<QLabel>(updatesContainer, "updateStateLabel");
        updateStateLabel->setWordWrap(true);
        updateStateLabel->setOpenExternalLinks(true);
        updateInfoRow->addWidget(updateStateLabel);
        updateInfoRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        updateChannelLabel = make<QLabel>(updatesContainer, "updateChannelLabel");
        updateChannelLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        updateInfoRow->addWidget(updateChannelLabel);
        updateChannel = make<QComboBox>(updatesContainer, "updateChannel");
        updateChannel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        updateInfoRow->addWidget(updateChannel);
        restoreUpdateChannelButton = make<QPushButton>(updatesContainer, "restoreUpdateChannelButton");
        restoreUpdateChannelButton->setEnabled(false);
        updateInfoRow->addWidget(restoreUpdateChannelButton);
        updatesLayout->addLayout(updateInfoRow);

        updateControlsSeparator = make<QFrame>(updatesContainer, "updateControlsSeparator");
        updateControlsSeparator->setFrameShape(QFrame::HLine);
        updateControlsSeparator->setFrameShadow(QFrame::Plain);
        updatesLayout->addWidget(updateControlsSeparator);

        updateControlsRow = new QHBoxLayout;
        updateControlsRow->setObjectName(QStringLiteral("updateControlsRow"));
        autoCheckForUpdatesLabel = make<QLabel>(updatesContainer, "autoCheckForUpdatesLabel");
        updateControlsRow->addWidget(autoCheckForUpdatesLabel);
        updateControlsRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        restartButton = make<QPushButton>(updatesContainer, "restartButton");
        restartButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        updateControlsRow->addWidget(restartButton);
        updateButton = make<QPushButton>(updatesContainer, "updateButton");
        updateButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        updateControlsRow->addWidget(updateButton);
        autoCheckForUpdatesCheckBox = make<SettingsSwitch>(updatesContainer, "autoCheckForUpdatesCheckBox");
        autoCheckForUpdatesCheckBox->setChecked(true);
        updateControlsRow->addWidget(autoCheckForUpdatesCheckBox);
        // The buddy gives the label's "&" shortcut a target: the key moves focus to the switch. It
        // can be set just here, once both widgets exist.
        autoCheckForUpdatesLabel->setBuddy(autoCheckForUpdatesCheckBox);
        updatesLayout->addLayout(updateControlsRow);

        updatesGroupBoxLayout->addWidget(updatesContainer);
        pageLayout->addWidget(updatesGroupBox);
        pageLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

        // Each call puts the second widget right after the first, so the pairs form one chain in
        // which the end of one is the start of the next. A new control has to be linked in on both
        // sides.
        QWidget::setTabOrder(usageDocumentationButton, legalNoticeButton);
        QWidget::setTabOrder(legalNoticeButton, updateChannel);
        QWidget::setTabOrder(updateChannel, restoreUpdateChannelButton);
        QWidget::setTabOrder(restoreUpdateChannelButton, restartButton);
        QWidget::setTabOrder(restartButton, updateButton);
        QWidget::setTabOrder(updateButton, autoCheckForUpdatesCheckBox);

        using Owner = ::Vyn::InfoSettings;
        // Placeholder text; the constructor replaces it through setAboutText().
        infoAndUpdatesLabel->setText(Owner::tr("Desktop client x.x.x"));
        usageDocumentationButton->setText(Owner::tr("Usage Documentation"));
        legalNoticeButton->setText(Owner::tr("Legal Notice"));
        updateChannelLabel->setText(Owner::tr("Update channel"));
        restoreUpdateChannelButton->setText(Owner::tr("Restore &Default"));
        autoCheckForUpdatesLabel->setText(Owner::tr("&Automatically check for updates"));
        // The single "&" makes R the shortcut, and the doubled one shows as a plain "&": "Restart
        // & Update".
        restartButton->setText(Owner::tr("&Restart && Update"));
        updateButton->setText(Owner::tr("Check Now"));
    }
};

} // namespace Ui

InfoSettings::InfoSettings(QWidget *parent)
    : QWidget(parent)
    , _ui(std::make_unique<Ui::InfoSettings>())
{
    _ui->setupUi(this);
    _ui->infoAndUpdatesLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->infoAndUpdatesLabel->setOpenExternalLinks(true);
    // With an ignored width hint, a long status wraps within the space it gets instead of widening
    // the page. The stretch factor then gives the label the spare width of its row, without which
    // it could shrink to almost nothing. The automatic-check label below is treated the same way.
    _ui->updateStateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _ui->updateInfoRow->setStretchFactor(_ui->updateStateLabel, 1);
    _ui->autoCheckForUpdatesLabel->setWordWrap(true);
    _ui->autoCheckForUpdatesLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _ui->updateControlsRow->setStretchFactor(_ui->autoCheckForUpdatesLabel, 1);

    setAboutText();

    connect(_ui->legalNoticeButton, &QPushButton::clicked, this, &InfoSettings::slotShowLegalNotice);
    connect(_ui->usageDocumentationButton, &QPushButton::clicked, this, [] {
        Utility::openBrowser(QUrl(Theme::instance()->helpUrl()));
    });
    connect(_ui->restoreUpdateChannelButton, &QPushButton::clicked, this, &InfoSettings::slotRestoreUpdateChannel);
    connect(_ui->updateChannel, &QComboBox::currentTextChanged, this, &InfoSettings::slotUpdateChannelChanged);

    // The combo box is already connected at this point, so filling it relies on the signal blocker
    // in loadUpdateChannelsList().
    loadUpdateChannelsList();
    customizeStyle();
}

// Defaulted in this file because the Ui struct is complete here, as its deletion requires.
InfoSettings::~InfoSettings() = default;

QSize InfoSettings::sizeHint() const
{
    // The width is fixed so that long texts do not drive it; the height still follows the layout.
    return {720, QWidget::sizeHint().height()};
}

void InfoSettings::setAboutText()
{
    // Fetched afresh on each call, because the link colours are written into the text itself and
    // have to be put in again after a style change.
    QString about = Theme::instance()->about();
    Theme::instance()->replaceLinkColorStringBackgroundAware(about);
    _ui->infoAndUpdatesLabel->setText(about);
}

void InfoSettings::customizeStyle()
{
    SettingsPanelStyle::apply(this);
    setAboutText();
    slotUpdateInfo();
}

void InfoSettings::slotStyleChanged()
{
    customizeStyle();
}

QString InfoSettings::updateChannelToLocalized(const QString &channel) const
{
    if (channel == QLatin1String("stable"))
        return tr("stable");
    if (channel == QLatin1String("beta"))
        return tr("beta");
    if (channel == QLatin1String("daily"))
        return tr("daily");
    if (channel == QLatin1String("enterprise"))
        return tr("enterprise");
    // An unknown channel gives an empty string, which slotUpdateInfo() takes as the cue to show
    // the raw name.
    return {};
}

void InfoSettings::loadUpdateChannelsList()
{
    const ConfigFile cfg;
    // With a valid subscription the channel cannot be chosen here, so the controls go and the list
    // is not even filled; slotUpdateInfo() names the channel in the status text instead.
    if (cfg.serverHasValidSubscription()) {
        _ui->updateChannel->hide();
        _ui->updateChannelLabel->hide();
        _ui->restoreUpdateChannelButton->hide();
        return;
    }

    const QStringList validChannels = cfg.validUpdateChannels();
    const QString currentChannel = cfg.currentUpdateChannel();
    // Refilling clears the selection, so it is done just when the set of channels differs from the
    // one on display.
    if (validChannels != _shownUpdateChannels) {
        _shownUpdateChannels = validChannels;
        // Without the blocker, the first entry added to the empty box would become current and
        // reach slotUpdateChannelChanged() as if the user had picked it.
        const QSignalBlocker blocker(_ui->updateChannel);
        _ui->updateChannel->clear();
        for (const QString &channel : validChannels)
            _ui->updateChannel->addItem(channel, channel);
        // indexOf() gives -1 for a stored channel that is not in the list; max() turns that into
        // 0, so the first entry is shown rather than none. The stored channel is not changed by
        // this.
        _ui->updateChannel->setCurrentIndex(std::max(0, int(validChannels.indexOf(currentChannel))));
    }

    _ui->restoreUpdateChannelButton->setText(tr("Restore to &%1").arg(updateChannelToLocalized(cfg.defaultUpdateChannel())));
    // There is something to restore just while the stored channel differs from the default.
    _ui->restoreUpdateChannelButton->setEnabled(currentChannel != cfg.defaultUpdateChannel());
}

void InfoSettings::slotUpdateChannelChanged()
{
    const ConfigFile cfg;
    // The channel is the selected entry's own text, whatever its place in the list.
    const QString channel = _ui->updateChannel->currentData().toString();
    const QString previousChannel = cfg.currentUpdateChannel();
    // Stops on an empty selection and on a choice that is already stored. The second case also
    // ends the round trip after a cancelled change, when the box is set back and this slot runs
    // again.
    if (channel.isEmpty() || channel == previousChannel)
        return;
    // Going back to the default needs no confirmation.
    if (channel == cfg.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }

    _ui->restoreUpdateChannelButton->setEnabled(true);

    // The second argument is a note for translators and is not shown.
    QString message = tr("The channel determines which upgrades will be offered to install:\n"
                         "- stable: contains tested versions considered reliable\n",
                         "starts list of available update channels, stable is always available");
    if (cfg.validUpdateChannels().contains(QStringLiteral("enterprise"))) {
        message += tr("- enterprise: contains stable versions for customers.\n\n"
                      "Downgrading versions is not possible immediately: changing from stable to enterprise means waiting "
                      "for the new enterprise version.",
                      "list of available update channels to enterprise users and downgrading warning");
    } else {
        message += tr("- beta: contains versions with new features that may not be tested thoroughly\n"
                      "- daily: contains versions created daily only for testing and development\n\n"
                      "Downgrading versions is not possible immediately: changing from beta to stable means waiting for "
                      "the new stable version.",
                      "list of available update channels to non enterprise users and downgrading warning");
    }

    // The box is opened without blocking, so this method returns before the user answers. Until
    // then the combo box shows the new channel while ConfigFile still holds the old one; the
    // handler below captures both names to settle the difference either way.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Changing update channel?"), message, QMessageBox::NoButton, this, Qt::Dialog);
    QPushButton *acceptButton = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, channel, previousChannel] {
        // The box is still emitting finished() here, so it must not be deleted on the spot. The
        // deferred deletion also keeps clickedButton() usable in the next line.
        box->deleteLater();
        if (box->clickedButton() == acceptButton) {
            setAndCheckNewUpdateChannel(channel);
            return;
        }
        // Any answer but the accept button puts the old entry back. For example, after a cancelled
        // move from stable to beta, the box returns to stable, and slotUpdateChannelChanged()
        // finds it equal to the stored channel and does nothing. If the old channel has no entry,
        // the selection is left alone.
        const int previousIndex = _ui->updateChannel->findData(previousChannel);
        if (previousIndex >= 0)
            _ui->updateChannel->setCurrentIndex(previousIndex);
    });
    box->open();
}

void InfoSettings::setAndCheckNewUpdateChannel(const QString &channel)
{
    ConfigFile().setUpdateChannel(channel);
    Updater *updater = Updater::instance();
    // qobject_cast passes a null pointer through as null, so without an updater both casts fail
    // and the method returns before checkForUpdate(). The channel has been stored by then.
    if (auto *notifier = qobject_cast<QUUpdater *>(updater)) {
        notifier->setUpdateUrl(Updater::updateUrl());
    } else if (auto *framework = qobject_cast<FrameworkUpdater *>(updater)) {
        framework->setUpdateUrl(Updater::updateUrl());
    } else {
        return;
    }
    updater->checkForUpdate();
}

void InfoSettings::restoreUpdateChannel()
{
    const QString defaultChannel = ConfigFile().defaultUpdateChannel();
    _ui->restoreUpdateChannelButton->setEnabled(false);
    // A default that is missing from the list leaves the selection alone but is still stored and
    // checked.
    const int index = _ui->updateChannel->findData(defaultChannel);
    if (index >= 0)
        _ui->updateChannel->setCurrentIndex(index);
    setAndCheckNewUpdateChannel(defaultChannel);
}

void InfoSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

void InfoSettings::slotShowLegalNotice()
{
    auto *notice = new LegalNotice(this);
    // The notice opens without blocking, so nobody here waits to delete it; it goes when closed.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->open();
}

void InfoSettings::slotUpdateInfo()
{
    const ConfigFile cfg;
    Updater *updater = Updater::instance();
    // Without an updater, or with update checks skipped by configuration, the whole section
    // disappears. Returning here also means that the code below can use the updater without
    // testing for null.
    if (!updater || cfg.skipUpdateCheck(QString())) {
        _ui->updatesContainer->hide();
        _ui->updatesGroupBox->hide();
        return;
    }
    _ui->updatesContainer->show();
    _ui->updatesGroupBox->show();

    // This slot runs again at each status change. UniqueConnection makes the repeated connect()
    // calls do nothing; otherwise one click would start as many checks as there had been
    // refreshes.
    connect(_ui->updateButton, &QPushButton::clicked, this, &InfoSettings::slotUpdateCheckNow, Qt::UniqueConnection);
    connect(_ui->autoCheckForUpdatesCheckBox, &QAbstractButton::toggled, this, &InfoSettings::slotToggleAutoUpdateCheck,
            Qt::UniqueConnection);
    _ui->autoCheckForUpdatesCheckBox->setChecked(cfg.autoUpdateCheck(QString()));

    const QString enterpriseNotice = tr("Connected to an enterprise system. Update channel (%1) cannot be changed.");

    if (auto *notifier = qobject_cast<QUUpdater *>(updater)) {
        connect(notifier, &QUUpdater::downloadStateChanged, this, &InfoSettings::slotUpdateInfo, Qt::UniqueConnection);
        connect(_ui->restartButton, &QPushButton::clicked, notifier, &QUUpdater::slotStartInstaller, Qt::UniqueConnection);
        // One handler for the whole life of the page, however often the status changes.
        if (!_ui->updateStateLabel->property("linkHandlerConnected").toBool()) {
            // UniqueConnection does not work with lambdas, so a property on the label records that
            // the handler is in place.
            connect(_ui->updateStateLabel, &QLabel::linkActivated, this, [](const QString &link) {
                Utility::openBrowser(QUrl(link));
            });
            _ui->updateStateLabel->setProperty("linkHandlerConnected", true);
        }

        QString status = notifier->statusString(QUUpdater::Html);
        if (cfg.serverHasValidSubscription()) {
            const QString channel = cfg.currentUpdateChannel();
            const QString name = updateChannelToLocalized(channel);
            // The status is rich text in this branch, so the channel name is escaped before it is
            // added; a name without a translation is shown as stored.
            status += QStringLiteral("<br/>") + enterpriseNotice.arg(Utility::escape(name.isEmpty() ? channel : name));
        }
        Theme::instance()->replaceLinkColorStringBackgroundAware(status);
        // QLabel emits linkActivated just while it does not open links itself. Left on, as
        // setupUi() sets it, the handler above would not run.
        _ui->updateStateLabel->setOpenExternalLinks(false);
        _ui->updateStateLabel->setTextFormat(Qt::RichText);
        _ui->updateStateLabel->setText(status);

        const QUUpdater::DownloadState state = notifier->downloadState();
        // Restart is offered once a download is complete. Check Now is off in that state too, and
        // while a check or download is running, so that a second one cannot be started over it.
        _ui->restartButton->setVisible(state == QUUpdater::DownloadComplete);
        _ui->updateButton->setEnabled(state != QUUpdater::CheckingServer && state != QUUpdater::Downloading
                                      && state != QUUpdater::DownloadComplete);
    } else if (auto *framework = qobject_cast<FrameworkUpdater *>(updater)) {
        connect(framework, &FrameworkUpdater::statusChanged, this, &InfoSettings::slotUpdateInfo, Qt::UniqueConnection);
        // The framework's status names the offered version as the update document gives it:
        // plain text.
        QString status = framework->statusString();
        // Plain text calls for a line feed in place of the "<br/>" used above, and the channel
        // name needs no escaping.
        if (cfg.serverHasValidSubscription())
            status += QLatin1Char('\n') + enterpriseNotice.arg(cfg.currentUpdateChannel());
        _ui->updateStateLabel->setTextFormat(Qt::PlainText);
        _ui->updateStateLabel->setText(status);
        _ui->restartButton->setVisible(false);
        _ui->updateButton->setEnabled(framework->state() == FrameworkUpdater::Unknown || framework->state() == FrameworkUpdater::Idle);
    }
}

void InfoSettings::slotUpdateCheckNow()
{
    // Either updater reports the check's progress and result through slotUpdateInfo.
    Updater *updater = Updater::instance();
    if (!updater || ConfigFile().skipUpdateCheck(QString()))
        return;
    // Blocks further clicks at once, before the updater has reported anything; slotUpdateInfo()
    // later sets the button from the updater's state.
    _ui->updateButton->setEnabled(false);
    updater->checkForUpdate();
}

void InfoSettings::slotToggleAutoUpdateCheck()
{
    ConfigFile().setAutoUpdateCheck(_ui->autoCheckForUpdatesCheckBox->isChecked(), QString());
}

} // namespace Vyn
