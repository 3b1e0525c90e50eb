// The directory chooser.
#include "shell/frm_dir_choose.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>
#include <utility>

#include "shell/design.h"
#include "shell/host_directories.h"
#include "shell/owned_window.h"
#include "shell/platform.h"
#include "shell/tray.h"

namespace qv {
namespace {

// The width a window manager's title bar needs for `title` beside the window's icon and its
// minimize, maximize and close buttons with their padding, which take about six times the bar's
// height (openbox's default theme takes 108 pixels of a 216-pixel bar). The title font is the
// window manager's; the desktop's font in bold stands in for it.
int TitleBarWidth(const QWidget& window, const QString& title) {
    QFont font = window.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int bar_height = metrics.height() + 6;
    return metrics.horizontalAdvance(title) + 6 * bar_height;
}

}  // namespace

std::vector<std::string> MountedVolumes() {
    std::vector<std::string> mount_points;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        mount_points.push_back(HostPath(volume.rootPath()));
    }
    std::sort(mount_points.begin(), mount_points.end(), [](const auto& a, const auto& b) {
        if (a == "/" || b == "/") return a == "/" && b != "/";
        return a < b;
    });
    mount_points.erase(std::unique(mount_points.begin(), mount_points.end()), mount_points.end());
    if (mount_points.empty() || mount_points.front() != "/") {
        mount_points.insert(mount_points.begin(), "/");
    }
    return mount_points;
}

std::string MountPointOf(std::string_view path, const std::vector<std::string>& mount_points) {
    if (!path.starts_with('/')) return {};
    std::string best;
    for (const std::string& mount : mount_points) {
        if (mount.size() <= best.size() && !best.empty()) continue;
        const bool holds =
            mount == "/" ||
            (path.starts_with(mount) && (path.size() == mount.size() || path[mount.size()] == '/'));
        if (holds) best = mount;
    }
    return best;
}

DriveList::DriveList(std::vector<std::string> mount_points, QWidget* parent)
    : QComboBox(parent), mount_points_(std::move(mount_points)) {
    for (const std::string& mount : mount_points_) addItem(ShownPath(mount));
}

std::string DriveList::Drive() const {
    const int index = currentIndex();
    if (index < 0) return {};
    return mount_points_[static_cast<std::size_t>(index)];
}

bool DriveList::SetDrive(const std::string& mount_point) {
    const auto found = std::find(mount_points_.begin(), mount_points_.end(), mount_point);
    if (found == mount_points_.end()) return false;
    setCurrentIndex(static_cast<int>(found - mount_points_.begin()));
    return true;
}

DirList::DirList(QWidget* parent) : QListWidget(parent) {
    // The style's folder icons come in several sizes, the open one often in the small size alone:
    // every row draws its icon at the small size, so rows are all of one height.
    const int icon_size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    setIconSize(QSize(icon_size, icon_size));
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        SetPath(HostPath(item->data(Qt::UserRole).toString()));
    });
}

bool DirList::SetPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    const std::string clean = HostPath(QDir::cleanPath(ShownPath(path)));
    if (!IsDirectory(clean) || !QDir(ShownPath(clean)).isReadable()) return false;
    path_ = clean;
    Fill();
    return true;
}

void DirList::Fill() {
    clear();
    const QIcon open_icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed_icon = style()->standardIcon(QStyle::SP_DirIcon);
    const QString current = ShownPath(path_);
    const QStringList parts = current.split(QLatin1Char('/'), Qt::SkipEmptyParts);

    QString at = QStringLiteral("/");
    auto* root = new QListWidgetItem(open_icon, at, this);
    root->setData(Qt::UserRole, at);
    qsizetype depth = 0;
    for (const QString& part : parts) {
        at = at == QLatin1String("/") ? at + part : at + QLatin1Char('/') + part;
        ++depth;
        auto* item =
            new QListWidgetItem(open_icon, QString(depth * 2, QLatin1Char(' ')) + part, this);
        item->setData(Qt::UserRole, at);
    }
    setCurrentRow(count() - 1);

    const QString indent((depth + 1) * 2, QLatin1Char(' '));
    const QStringList children =
        QDir(current).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& child : children) {
        auto* item = new QListWidgetItem(closed_icon, indent + child, this);
        item->setData(Qt::UserRole,
                      current == QLatin1String("/") ? current + child : current + '/' + child);
    }
}

frmDirChoose::frmDirChoose(QWidget& owner, QLineEdit& directory,
                           std::function<void()> return_to_owner)
    : QWidget(&owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      directory_(directory),
      return_to_owner_(std::move(return_to_owner)) {
    setObjectName(QStringLiteral("frmDirChoose"));
    setWindowTitle(QStringLiteral("Choose Directory"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/art/open_folder-16.xpm"));
    icon.addFile(QStringLiteral(":/art/open_folder-32.xpm"));
    setWindowIcon(icon);
    // The designed width leaves the caption too little room beside the title bar's buttons: the
    // chooser grows as much as its caption needs, its lists with it, OK at its right margin.
    const int widening = std::max(0, TitleBarWidth(*this, windowTitle()) - Px(2685));
    setFixedSize(Px(2685) + widening, Px(3810));

    Drive1 = new DriveList(MountedVolumes(), this);
    Drive1->setObjectName(QStringLiteral("Drive1"));
    Drive1->setGeometry(Px(80), Px(120), Px(2535) + widening, Px(315));
    Dir1 = new DirList(this);
    Dir1->setObjectName(QStringLiteral("Dir1"));
    Dir1->setGeometry(Px(80), Px(600), Px(2535) + widening, Px(2565));
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(Px(1400) + widening, Px(3360), Px(1215), Px(375));
    cmdOK->setFont(DesignFont("Verdana", 8.25));
    SetGround(cmdOK, Ground::kButton, kLightGrey);

    // The lists start at the working directory, as a fresh drive and directory list would.
    const std::string start = HostPath(QDir::currentPath());
    Dir1->SetPath(start);
    Drive1->SetDrive(MountPointOf(Dir1->Path(), Drive1->MountPoints()));

    connect(Drive1, &QComboBox::currentIndexChanged, this, [this] { Drive1_Change(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    AcceptOnReturn(this, [this] { cmdOK_Click(); });
    // Escape leaves the main window's directory text as it was.
    CancelOnEscape(this, [this] { ReturnToOwner(); });
}

void frmDirChoose::Form_Load() {
    SetPlainButtonStyle(cmdOK);
    const std::string text = HostPath(directory_.text());
    // Choosing the drive raises its change, which moves the directory list to the drive first.
    Drive1->SetDrive(MountPointOf(text, Drive1->MountPoints()));
    Dir1->SetPath(text);
    RemoveSystemMenuItems(this, {kScClose});
    CenterOnScreen(this);
    SetAlwaysOnTop(this, true);
}

void frmDirChoose::Drive1_Change() { Dir1->SetPath(Drive1->Drive()); }

void frmDirChoose::cmdOK_Click() {
    directory_.setText(ShownPath(Dir1->Path()));
    ReturnToOwner();
}

void frmDirChoose::ReturnToOwner() {
    return_to_owner_();
    hide();
    deleteLater();
}

void frmDirChoose::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace qv
