// Attendance scheduling workbench (window.attendanceWorkbench): opened by the navigation on the workbench pages.
// Its screens come with their feature; until then the page shows the view frames.
window.attendanceWorkbench = {
  open() {},
  canLeave() { return true; },
};
