// Access log and the explanation of one pass or refusal.
// Its screens come with their feature; until then the page shows the view frames.
