// Controller parameters, templates and snapshots.
// Its screens come with their feature; until then the page shows the view frames.
