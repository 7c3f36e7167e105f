import QtQuick
import QtQuick.Controls.Basic
import player

// The scrolling list of the queue: one QueueRow per row, only those near the visible area
// existing. It shows the current row when it appears, keeps the current and the selected row in
// view when they change, and keeps its scroll offset when the queue is replaced whole.
Item {
    id: list
    required property Window playerWindow
    readonly property int currentIndex: playerWindow.currentIndex
    readonly property int selectedIndex: playerWindow.selectedIndex
    readonly property var queue: playerWindow.queue

    // Scrolls just far enough that the 54 px row is fully visible; a row above is aligned to
    // the top, one below to the bottom.
    function scrollRowIntoView(index) {
        if (index < 0) return
        // Model changes reach the view at its next polish. Moved first, the view would lay a
        // run just inserted above the row out against the new offset, where Qt 6.4 makes an
        // item for every row of the run.
        rows.forceLayout()
        const top = 54 * index
        const bottom = 54 * (index + 1)
        if (top < rows.contentY)
            rows.contentY = top
        else if (bottom > rows.contentY + rows.height)
            rows.contentY = bottom - rows.height
    }

    onCurrentIndexChanged: scrollRowIntoView(currentIndex)
    onSelectedIndexChanged: scrollRowIntoView(selectedIndex)
    // A list view goes back to the top when its model is replaced: put the offset back, clamped
    // to the new content.
    onQueueChanged: {
        const offset = rows.contentY
        rows.model = queue
        rows.forceLayout()
        rows.contentY = Math.max(0, Math.min(offset, rows.count * 54 - rows.height))
    }

    // A list that appears (the full view back from the mini player) shows the current row.
    Component.onCompleted: {
        rows.model = queue
        scrollRowIntoView(currentIndex)
    }

    Accessible.role: Accessible.List

    ListView {
        id: rows
        objectName: "queueRows"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // Rows are not kept for reuse: a row that leaves the list (removed, or scrolled far away)
        // leaves the screen reader's tree with it, where a kept one would stay there, showing.
        delegate: QueueRow {
            playerWindow: list.playerWindow
            width: ListView.view.width
            // The rows the list makes beyond its edges stay hidden, so that only those in view
            // show, to a screen reader as to the eye.
            visible: y + height > rows.contentY && y < rows.contentY + rows.height
        }
        // Left out of the accessibility tree: a screen reader scrolls by the rows themselves,
        // and Qt 6.4's scroll bars list their actions twice and report no range.
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; Accessible.ignored: true }
        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded; Accessible.ignored: true }
    }
}
