window.__TAKEN__ = 45699;
