// Automatic door opening.
// Its screens come with their feature; until then the page shows the view frames.
