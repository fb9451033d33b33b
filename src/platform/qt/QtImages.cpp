#include "platform/qt/QtImages.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <type_traits>

#include "platform/qt/QtInternal.h"

namespace lq::qt {
namespace {

QColor textColor() { return QApplication::palette().color(QPalette::Active, QPalette::WindowText); }

// Paints the drawing's shapes into `target`, scaled from the drawing's size; the drawing's
// origin is at the bottom left, Qt's at the top left.
void paintDrawing(QPainter& painter, const ui::Image& image, const QRectF& target) {
  const ui::Size size = image.size();
  if (size.width <= 0 || size.height <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(target.topLeft());
  painter.scale(target.width() / size.width, target.height() / size.height);
  auto flip = [&](const ui::Rect& r) { return QRectF(r.x, size.height - r.y - r.height, r.width, r.height); };
  const QColor color = textColor();
  for (const auto& shape : image.shapes()) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, ui::StrokedRoundedRect>) {
            QPen pen(color, s.lineWidth);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(flip(s.rect), s.cornerRadius, s.cornerRadius);
          } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(flip(s.rect));
          }
        },
        shape);
  }
  painter.restore();
}

class DrawingIconEngine final : public QIconEngine {
 public:
  explicit DrawingIconEngine(ui::Image image) : image_(std::move(image)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    // Keep the drawing's proportions, centred in the rectangle.
    const ui::Size size = image_.size();
    double side = std::min(rect.width() / size.width, rect.height() / size.height);
    QSizeF drawn(size.width * side, size.height * side);
    QRectF target(rect.x() + (rect.width() - drawn.width()) / 2, rect.y() + (rect.height() - drawn.height()) / 2,
                  drawn.width(), drawn.height());
    paintDrawing(*painter, image_, target);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }
  QIconEngine* clone() const override { return new DrawingIconEngine(image_); }

 private:
  ui::Image image_;
};

}  // namespace

namespace detail {

QIcon iconFor(const ui::Image& image) {
  switch (image.kind()) {
    case ui::Image::Kind::file: return QIcon(QString::fromStdString(image.path().string()));
    case ui::Image::Kind::themed: return QIcon::fromTheme(toQString(image.iconName()));
    case ui::Image::Kind::drawing: return QIcon(new DrawingIconEngine(image));
  }
  return {};
}

}  // namespace detail

bool themeHasIcon(const std::string& name) { return QIcon::hasThemeIcon(detail::toQString(name)); }

bool canLoadImage(const std::filesystem::path& path) {
  QImageReader reader(QString::fromStdString(path.string()));
  return reader.canRead();
}

std::uint32_t paletteTextColor() { return textColor().rgba(); }

RenderedImage renderImage(const ui::Image& image, double scale) {
  ui::Size size = image.size();
  QIcon icon = detail::iconFor(image);
  if (size.width <= 0 || size.height <= 0) {
    auto sizes = icon.availableSizes();
    if (!sizes.isEmpty()) size = {double(sizes.first().width()), double(sizes.first().height())};
  }
  const int width = static_cast<int>(size.width * scale + 0.5);
  const int height = static_cast<int>(size.height * scale + 0.5);
  QImage canvas(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    if (image.kind() == ui::Image::Kind::drawing)
      paintDrawing(painter, image, QRectF(0, 0, width, height));
    else
      icon.paint(&painter, QRect(0, 0, width, height));
  }
  RenderedImage rendered;
  rendered.width = canvas.width();
  rendered.height = canvas.height();
  rendered.pixels.reserve(static_cast<std::size_t>(rendered.width) * rendered.height);
  for (int y = 0; y < canvas.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    rendered.pixels.insert(rendered.pixels.end(), line, line + canvas.width());
  }
  return rendered;
}

}  // namespace lq::qt
