// Controller list, controller settings and the scan for controllers.
// Its screens come with their feature; until then the page shows the view frames.
