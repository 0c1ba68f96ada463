#pragma once

#include <QIcon>
#include <QPixmap>

class QPainter;

// The program's pictures, drawn here rather than shipped as files.
namespace tallicor::icons {

// The main window's and the tray's icon: a wrist watch.
QIcon wristWatch();
// The tray's icon during a call: the wrist watch with a green light at its corner.
QIcon wristWatchConnected();
// Paints the wrist watch into a square of the given side at the painter's origin, for pictures
// of any size and kind (the desktop's icon files among them).
void paintWristWatch(QPainter& painter, qreal size);
// The icon the dialogs share: a yellow note sheet held by a red pin.
QIcon noteSheet();
// The toolbar's image list, numbered from 1: 1 a white question mark on a green disc; 2 a blue
// letter i in a white speech bubble; 3 a sheet of lined paper; 4 a hand holding a telephone
// handset; 5 a telephone with a coiled cord; 6 a desk telephone with a keypad. Each is drawn
// at 32 pixels and at the multiples a high-density screen asks for.
QIcon toolbarImage(int number);

} // namespace tallicor::icons
